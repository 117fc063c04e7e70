// Scratch formatting and the string searches, comparisons and wildcard matching.
#include "support/util.h"
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// One ring per thread: the screen worker formats names and URLs while the main
// thread draws, and a shared ring would let either overwrite the other's text.
static thread_local char va_ring[va_buffers][va_size];
static thread_local int va_last;  // buffer handed out by the previous call

char* va(const char* format, ...) {
  va_last = (va_last + 1) % va_buffers;
  char* buffer = va_ring[va_last];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, va_size - 1, format, args);
  va_end(args);
  return buffer;
}

static int upper(char c) {
  return toupper((unsigned char)c);
}

const char* strstri(const char* text, const char* pattern) {
  if (!text || !pattern) return nullptr;
  for (const char* start = text;; start++) {
    const char* t = start;
    const char* p = pattern;
    while (*p && upper(*t) == upper(*p)) t++, p++;
    if (!*p) return start;
    if (!*start) return nullptr;
  }
}

const void* memmem2(const void* data, size_t size, const void* pattern, size_t pattern_size) {
  if (!data || !size || !pattern || !pattern_size || pattern_size > size) return nullptr;
  const unsigned char* d = (const unsigned char*)data;
  const unsigned char* first = d;
  const unsigned char* end = d + size - pattern_size;
  unsigned char lead = *(const unsigned char*)pattern;
  while (first <= end) {
    first = (const unsigned char*)memchr(first, lead, size_t(end - first) + 1);
    if (!first) return nullptr;
    if (!memcmp(first, pattern, pattern_size)) return first;
    first++;
  }
  return nullptr;
}

char* replace(char* text, const char* pattern, const char* replacement) {
  if (!text || !pattern || !replacement) return nullptr;
  size_t pattern_length = strlen(pattern);
  size_t replacement_length = strlen(replacement);
  if (!pattern_length || replacement_length > pattern_length) return nullptr;
  // The text never grows, so the write side never overtakes the read side.
  char* out = text;
  for (const char* in = text; *in;) {
    if (!strncmp(in, pattern, pattern_length)) {
      memmove(out, replacement, replacement_length);
      out += replacement_length;
      in += pattern_length;
    } else {
      *out++ = *in++;
    }
  }
  *out = 0;
  return text;
}

const char* strendi(const char* text, const char* suffix) {
  if (!text || !suffix) return nullptr;
  size_t text_length = strlen(text);
  size_t suffix_length = strlen(suffix);
  if (suffix_length > text_length) return nullptr;
  const char* tail = text + text_length - suffix_length;
  return stricmpn(tail, suffix, suffix_length) ? nullptr : tail;
}

int stricmpn(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    int difference = upper(a[i]) - upper(b[i]);
    if (difference || !a[i]) return difference;
  }
  return 0;
}

// Greedy match that backtracks only to the most recent "*": linear in practice
// and never exponential, however many stars a search pattern holds.
int strmatchi(const char* text, const char* pattern) {
  if (!text || !pattern) return 0;
  const char* star = nullptr;    // position after the last "*" seen
  const char* resume = nullptr;  // text position that star currently stands for
  while (*text) {
    if (*pattern == '*') {
      star = ++pattern;
      resume = text;
    } else if (*pattern == '?' ? *text != '.' : upper(*pattern) == upper(*text)) {
      text++, pattern++;
    } else if (star) {
      pattern = star;
      text = ++resume;
    } else {
      return 0;
    }
  }
  while (*pattern == '*') pattern++;
  return !*pattern;
}
