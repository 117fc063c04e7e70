#include "support/util.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>

TEST(utf8_decode, sequences_of_every_length_and_malformed_input) {
  const struct {
    const char* text;
    uint32_t code;
    int advance;  // 0: invalid, position unchanged
  } cases[] = {
      {"A", 'A', 1},
      {"\xC3\xA9", 0xE9, 2},                 // é
      {"\xE2\x82\xAC", 0x20AC, 3},           // €
      {"\xF0\x9F\x98\x80", 0x1F600, 4},      // emoji
      {"\x80", 0, 0},                        // continuation byte as lead
      {"\xFF", 0, 0},                        // never a lead byte
      {"\xF8\x88\x80\x80\x80", 0, 0},        // five-byte form
      {"\xE2\x82", 0, 0},                    // cut short by the end of the text
      {"\xC3", 0, 0},
      {"caf\xE9 au lait" + 3, 0, 0},          // Latin-1 é followed by ASCII
      {"\xC3\x41", 0, 0},                    // lead byte followed by a plain letter
      {"", 0, 0},                            // the terminator is never passed
  };
  for (auto& c : cases) {
    uint32_t code = 12345;
    const char* next = extract_utf32(c.text, &code);
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(next - c.text, c.advance) << c.text;
  }
}

TEST(utf8_decode, codepoint_steps_over_invalid_bytes) {
  const char* text = "a\xFF\xC3\xA9";
  const char* p = text;
  EXPECT_EQ(codepoint(&p), uint32_t('a'));
  EXPECT_EQ(codepoint(&p), 0u);
  EXPECT_EQ(p, text + 2);
  EXPECT_EQ(codepoint(&p), 0xE9u);
  EXPECT_EQ(p, text + 4);
  EXPECT_EQ(codepoint(&p), 0u);  // at the terminator: stays there
  EXPECT_EQ(p, text + 4);
  EXPECT_EQ(codepoint(nullptr), 0u);
}

TEST(utf8_encode, standard_encoding_and_out_of_range) {
  EXPECT_STREQ(codepoint_to_utf8(0x20AC), "\xE2\x82\xAC");
  EXPECT_STREQ(codepoint_to_utf8('z'), "z");
  EXPECT_STREQ(codepoint_to_utf8(0x7FF), "\xDF\xBF");
  EXPECT_STREQ(codepoint_to_utf8(0x10FFFF), "\xF4\x8F\xBF\xBF");
  EXPECT_STREQ(codepoint_to_utf8(0x110000), "");
  EXPECT_STREQ(codepoint_to_utf8(0xFFFFFFFF), "");
}

TEST(utf8_encode, round_trips_latin1_and_the_whole_range) {
  for (uint32_t code = 0x80; code <= 0xFF; code++) {  // every Latin-1 letter becomes two bytes
    std::string bytes = codepoint_to_utf8(code);
    ASSERT_EQ(bytes.size(), 2u) << code;
    uint32_t back = 0;
    EXPECT_EQ(extract_utf32(bytes.c_str(), &back), bytes.c_str() + 2);
    EXPECT_EQ(back, code);
  }
  for (uint32_t code = 1; code <= 0x10FFFF; code += code < 0x1000 ? 1 : 97) {
    std::string bytes = codepoint_to_utf8(code);
    const char* p = bytes.c_str();
    ASSERT_EQ(codepoint(&p), code);
    ASSERT_EQ(*p, 0);
  }
}

TEST(utf8_romanize, folds_accented_letters) {
  const struct {
    const char* text;
    const char* folded;
  } cases[] = {
      {"Ärger", "Aerger"},
      {"Łódź", "Lodz"},
      {"Þórður", "Thordhur"},
      {"Straße", "Strasse"},
      {"ÆØÅ æøå", "AeOA aeoa"},
      {"µ", "u"},
      {"Ÿ ÿ Ŷ ŷ", "Y y Y y"},
      {"ȘțȘ", "StS"},
      {"Ẁẅ Ỳỳ Ḃḋ", "Ww Yy Bd"},
      {"Œuvre × ÷", "Œuvre × ÷"},    // no folding: copied as they stand
      {"ゲーム", "ゲーム"},
      {"ok\xFFlost", "ok"},           // an invalid byte ends the result
      {"", ""},
  };
  for (auto& c : cases) EXPECT_STREQ(romanize(c.text), c.folded) << c.text;
  EXPECT_STREQ(romanize(nullptr), "");
}

TEST(utf8_romanize, long_texts_are_cut_at_a_character_boundary) {
  std::string text;
  for (int i = 0; i < 1000; i++) text += "€";  // three bytes each, no folding
  char* folded = romanize(text.c_str());
  size_t length = strlen(folded);
  EXPECT_LE(length, size_t(va_size - 2));
  EXPECT_EQ(length % 3, 0u);
  const char* p = folded;
  while (*p) ASSERT_EQ(codepoint(&p), 0x20ACu);
}
