/*
 * Tests the string helpers: va's per-thread ring of va_buffers formatted results, each cut to fit
 * va_size; case-insensitive search and comparison; byte-pattern search; in-place replacement; and
 * wildcard matching with * and ?. A pointer returned by va stays valid only until the ring wraps
 * back to its slot, which the first three tests measure.
 */
#include "support/util.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <thread>

TEST(strings_va, rotates_through_64_buffers) {
  char* first = va("%d", 1);
  char* held[va_buffers];
  held[0] = first;
  for (int i = 1; i < va_buffers; i++) held[i] = va("%d", i + 1);
  // All 64 results are held at once and each must still be intact.
  for (int i = 0; i < va_buffers; i++) EXPECT_EQ(atoi(held[i]), i + 1) << "result overwritten too early";
  EXPECT_EQ(va("again"), first);  // the 65th call reuses the first buffer
  EXPECT_STREQ(first, "again");
}

TEST(strings_va, cuts_long_results_without_touching_neighbouring_buffers) {
  char* slot[va_buffers];
  for (int i = 0; i < va_buffers; i++) slot[i] = va("slot %d", i);
  std::string huge(5000, 'x');
  // The 64 earlier calls filled the ring, so this call reuses slot[0]; the 10000 x's are cut to
  // va_size - 2 bytes, and the next slot keeps its text.
  char* cut = va("%s%s", huge.c_str(), huge.c_str());  // lands in slot[0]
  ASSERT_EQ(cut, slot[0]);
  EXPECT_EQ(strlen(cut), size_t(va_size - 2));
  EXPECT_STREQ(slot[1], "slot 1");
  EXPECT_STREQ(slot[va_buffers - 1], "slot 63");
}

TEST(strings_va, each_thread_has_its_own_ring) {
  char* mine = va("main thread");
  std::thread worker([] {
    // The 192 calls wrap the worker's ring three times, yet the main thread's result survives, so
    // each thread has its own ring.
    for (int i = 0; i < 3 * va_buffers; i++) va("worker %d", i);
  });
  worker.join();
  EXPECT_STREQ(mine, "main thread");
}

TEST(strings_search, strstri_finds_any_case_in_texts_of_any_length) {
  const char* text = "Manic Miner.TZX";
  EXPECT_EQ(strstri(text, "miner"), text + 6);
  EXPECT_EQ(strstri(text, ".tzx"), text + 11);
  // An empty pattern matches at the very start of the text.
  EXPECT_EQ(strstri(text, ""), text);
  EXPECT_EQ(strstri(text, "tzxx"), nullptr);
  EXPECT_EQ(strstri(nullptr, "a"), nullptr);
  std::string long_text = std::string(3000, 'a') + "Needle";
  // A match found after 3000 bytes is reported at its exact offset.
  EXPECT_EQ(strstri(long_text.c_str(), "NEEDLE"), long_text.c_str() + 3000);
}

TEST(strings_search, memmem2_finds_byte_patterns) {
  const unsigned char data[] = {0x00, 0x13, 0x00, 0x00, 0x13, 0x00, 0xFF};
  const unsigned char header[] = {0x13, 0x00, 0xFF};
  const unsigned char absent[] = {0xFF, 0x00};
  // At data+1 the bytes are 13 00 00, so the first full match starts at data+4.
  EXPECT_EQ(memmem2(data, sizeof(data), header, 3), data + 4);
  EXPECT_EQ(memmem2(data, sizeof(data), data, sizeof(data)), data);
  EXPECT_EQ(memmem2(data, sizeof(data), absent, 2), nullptr);
  EXPECT_EQ(memmem2(data, 2, header, 3), nullptr);  // pattern longer than data
  EXPECT_EQ(memmem2(data, 0, header, 1), nullptr);
  // An empty pattern gives null here, unlike strstri, which matches it at the start.
  EXPECT_EQ(memmem2(data, sizeof(data), header, 0), nullptr);
  EXPECT_EQ(memmem2(nullptr, 4, header, 1), nullptr);
}

TEST(strings_replace, replaces_in_place_left_to_right) {
  const struct {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* result;  // null: refused, text unchanged
  } cases[] = {
      {"a#b#c", "#", "\n", "a\nb\nc"},
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "a", "aa"},
      {"hello", "l", "", "heo"},
      {"no match", "xyz", "q", "no match"},
      {"xabx", "ab", "abc", nullptr},
      {"text", "", "", nullptr},
  };
  // Matches are replaced left to right without rescanning the output, so "aaa" with "aa" becomes
  // "aa"; a replacement longer than its pattern is refused, as is an empty pattern, and the text
  // is left as it was.
  for (auto& c : cases) {
    char buffer[64];
    strcpy(buffer, c.text);
    char* result = replace(buffer, c.pattern, c.replacement);
    if (c.result) {
      EXPECT_EQ(result, buffer) << c.text;
      EXPECT_STREQ(buffer, c.result) << c.text;
    } else {
      EXPECT_EQ(result, nullptr) << c.text;
      EXPECT_STREQ(buffer, c.text);
    }
  }
}

TEST(strings_compare, strendi_and_stricmpn) {
  const char* name = "GAME.Tap";
  // strendi returns where the ending starts, so ".tap" in "GAME.Tap" gives name + 4.
  EXPECT_EQ(strendi(name, ".tap"), name + 4);
  EXPECT_EQ(strendi(name, "game.tap"), name);
  EXPECT_EQ(strendi(name, ".tzx"), nullptr);
  // A text shorter than the ending gives null.
  EXPECT_EQ(strendi("tap", ".tap"), nullptr);
  EXPECT_EQ(strendi(nullptr, ".tap"), nullptr);

  EXPECT_EQ(stricmpn("Hello", "hELLO", 5), 0);
  EXPECT_EQ(stricmpn("Hello", "help", 3), 0);
  EXPECT_EQ(stricmpn("abc", "abd", 3), 'C' - 'D');
  // The result is the difference of the first unequal bytes, compared in upper case; after "ab",
  // the terminator 0 meets 'c', giving -'C'.
  EXPECT_EQ(stricmpn("ab", "abc", 5), -'C');
  EXPECT_EQ(stricmpn("x", "y", 0), 0);
  EXPECT_EQ(stricmpn("same", "same", 100), 0);  // stops at the terminator
}

TEST(strings_match, wildcards) {
  const struct {
    const char* text;
    const char* pattern;
    int match;
  } cases[] = {
      {"game.tap", "*.TAP", 1},     {"game.tap", "*.tzx", 0},   {"a.b", "a?b", 0},
      {"axb", "a?b", 1},            {"ab", "a?", 1},            {"a", "a?", 0},
      {"", "*", 1},                 {"", "", 1},                {"x", "", 0},
      {"Jet Set Willy", "jet*", 1}, {"Jet Set Willy", "*set*", 1}, {"abcabd", "*ab?", 1},
      {"abcabc", "*ab?d", 0},       {"mississippi", "*sip*", 1}, {"ab", "*a*b*", 1},
  };
  // Matching ignores case; ? needs a character to be present ("a" fails "a?"), and in these cases
  // it does not match a dot, since "a.b" fails "a?b" while "axb" matches.
  for (auto& c : cases) EXPECT_EQ(strmatchi(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
}

TEST(strings_match, many_stars_do_not_explode) {
  std::string text(5000, 'a');
  std::string pattern;
  for (int i = 0; i < 40; i++) pattern += "*a";
  pattern += "*b";
  // Forty stars over 5000 a's with no b must fail quickly; once a b is appended, the same pattern
  // matches.
  EXPECT_EQ(strmatchi(text.c_str(), pattern.c_str()), 0);  // would never finish with naive recursion
  text += "b";
  EXPECT_EQ(strmatchi(text.c_str(), pattern.c_str()), 1);
}
