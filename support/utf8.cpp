// UTF-8 decoding and encoding, and folding of accented Latin letters to ASCII.
#include "support/util.h"
#include <array>
#include <cstring>

const char* extract_utf32(const char* text, uint32_t* code) {
  *code = 0;
  const unsigned char* s = (const unsigned char*)text;
  unsigned char lead = s[0];
  int extra;
  uint32_t value;
  if (lead < 0x80) return lead ? (*code = lead, text + 1) : text;
  if ((lead & 0xE0) == 0xC0) extra = 1, value = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0) extra = 2, value = lead & 0x0F;
  else if ((lead & 0xF8) == 0xF0) extra = 3, value = lead & 0x07;
  else return text;
  // A lead byte followed by anything but continuation bytes (the end of the
  // text included) is not UTF-8: typically a Latin-1 letter such as "é ".
  for (int i = 1; i <= extra; i++) {
    if ((s[i] & 0xC0) != 0x80) return text;
    value = value << 6 | (s[i] & 0x3F);
  }
  *code = value;
  return text + 1 + extra;
}

uint32_t codepoint(const char** position) {
  if (!position || !*position || !**position) return 0;  // never step past the terminator
  uint32_t code;
  const char* next = extract_utf32(*position, &code);
  *position = next == *position ? next + 1 : next;
  return code;
}

const char* codepoint_to_utf8(uint32_t code) {
  static thread_local char buffer[5];
  char* p = buffer;
  if (code < 0x80) {
    *p++ = char(code);
  } else if (code < 0x800) {
    *p++ = char(0xC0 | code >> 6);
    *p++ = char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *p++ = char(0xE0 | code >> 12);
    *p++ = char(0x80 | (code >> 6 & 0x3F));
    *p++ = char(0x80 | (code & 0x3F));
  } else if (code <= 0x10FFFF) {
    *p++ = char(0xF0 | code >> 18);
    *p++ = char(0x80 | (code >> 12 & 0x3F));
    *p++ = char(0x80 | (code >> 6 & 0x3F));
    *p++ = char(0x80 | (code & 0x3F));
  }
  *p = 0;
  return buffer;
}

// Folding table, built at compile time: one entry per code point up to the
// last folded letter, each empty or one or two ASCII letters.
namespace {

constexpr uint32_t fold_last = 0x1EF3;
using fold_entry = std::array<char, 3>;

// Latin-1 letters U+00C0..U+00FF; the empty entries are the signs × and ÷.
constexpr const char* fold_latin1[64] = {
    "A", "A", "A", "A", "Ae", "A", "Ae", "C", "E", "E", "E", "E", "I", "I", "I", "I",
    "Dh", "N", "O", "O", "O", "O", "Oe", "", "O", "U", "U", "U", "Ue", "Y", "Th", "ss",
    "a", "a", "a", "a", "ae", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    "dh", "n", "o", "o", "o", "o", "oe", "", "o", "u", "u", "u", "ue", "y", "th", "y",
};

// Runs of capital and small letter pairs, capital first, folding to one letter.
struct fold_run {
  uint16_t first, last;
  char letter;
};
constexpr fold_run fold_runs[] = {
    {0x0100, 0x0105, 'A'}, {0x0106, 0x010D, 'C'}, {0x010E, 0x0111, 'D'}, {0x0112, 0x011B, 'E'},
    {0x011C, 0x0123, 'G'}, {0x0124, 0x0127, 'H'}, {0x0128, 0x012B, 'I'}, {0x012E, 0x012F, 'I'},
    {0x0134, 0x0135, 'J'}, {0x0136, 0x0137, 'K'}, {0x0139, 0x013E, 'L'}, {0x0141, 0x0142, 'L'},
    {0x0143, 0x0148, 'N'}, {0x014C, 0x014D, 'O'}, {0x0150, 0x0151, 'O'}, {0x0154, 0x0159, 'R'},
    {0x015A, 0x0161, 'S'}, {0x0162, 0x0167, 'T'}, {0x0168, 0x0173, 'U'}, {0x0174, 0x0175, 'W'},
    {0x0176, 0x0178, 'Y'}, {0x0179, 0x017E, 'Z'}, {0x0191, 0x0192, 'F'}, {0x01A0, 0x01A1, 'O'},
    {0x01AF, 0x01B0, 'U'}, {0x0218, 0x0219, 'S'}, {0x021A, 0x021B, 'T'}, {0x1E02, 0x1E03, 'B'},
    {0x1E0A, 0x1E0B, 'D'}, {0x1E1E, 0x1E1F, 'F'}, {0x1E40, 0x1E41, 'M'}, {0x1E56, 0x1E57, 'P'},
    {0x1E60, 0x1E61, 'S'}, {0x1E6A, 0x1E6B, 'T'}, {0x1E80, 0x1E85, 'W'}, {0x1EF2, 0x1EF3, 'Y'},
};

constexpr std::array<fold_entry, fold_last + 1> make_fold_table() {
  std::array<fold_entry, fold_last + 1> table{};
  table[0xB5] = {'u'};  // micro sign
  for (int i = 0; i < 64; i++)
    for (int j = 0; fold_latin1[i][j]; j++) table[0xC0 + i][j] = fold_latin1[i][j];
  for (const fold_run& run : fold_runs)
    for (uint32_t code = run.first; code <= run.last; code++)
      table[code][0] = (code - run.first) % 2 ? char(run.letter + 'a' - 'A') : run.letter;
  return table;
}

constexpr auto fold_table = make_fold_table();

}  // namespace

char* romanize(const char* text) {
  char* out = va("%s", "");
  if (!text) return out;
  size_t used = 0;
  const size_t room = va_size - 2;  // the characters a va buffer holds
  while (*text) {
    uint32_t code = codepoint(&text);
    if (!code) break;
    const char* piece = code <= fold_last && fold_table[code][0] ? fold_table[code].data() : codepoint_to_utf8(code);
    size_t length = strlen(piece);
    if (used + length > room) break;  // never cut a character in half
    memcpy(out + used, piece, length);
    used += length;
  }
  out[used] = 0;
  return out;
}
