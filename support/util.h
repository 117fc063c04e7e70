// General utilities: path names and status side files, string matching, UTF-8,
// Latin transliteration, hashing, a nanosecond clock and the 28-bucket string map.
#pragma once
#include <cstddef>
#include <cstdint>
#include "support/startup.h"

// files.cpp
const char* basename__linux__(const char* path);   // after the last "/" or "\", else the whole path
void db_set(const char* path, int value);          // writes value in decimal to "<path>.db"
int db_get(const char* path);                      // value of "<path>.db", 0 when missing or unreadable

// strings.cpp
char* replace(char* text, const char* pattern, const char* replacement); // in place; null when the
                                                   // pattern is empty or the replacement longer
const char* strendi(const char* text, const char* suffix);  // where the suffix starts, or null
int stricmpn(const char* a, const char* b, size_t n);       // case-insensitive strncmp
int strmatchi(const char* text, const char* pattern);       // "*" any run, "?" one character but "."

// utf8.cpp; strings are zero-terminated
const char* extract_utf32(const char* text, uint32_t* code); // next position; same position and
                                                   // code 0 for a byte that starts no valid sequence
uint32_t codepoint(const char** position);         // decodes and advances (one byte when invalid)
const char* codepoint_to_utf8(uint32_t code);      // per-thread buffer; empty above U+10FFFF
char* romanize(const char* text);                  // accented Latin letters to ASCII, in a va buffer

// numbers.cpp
uint64_t fnv1a(const void* data, size_t length);   // 64-bit FNV-1a
uint64_t time_ns();                                // monotonic nanoseconds since this thread's first call

// strmap.cpp: a map is an array of map_buckets buckets, chosen by the key's first character
// (letters by toupper(c) % 26, "#" 27, anything else 26). Keys are owned copies, values are not owned.
struct bucket {
  char** keys;
  void** values;
  uint32_t count;
  uint32_t capacity;
};
constexpr int map_buckets = 28;
int map_bucket(const char* key);                   // bucket index of a key or pattern
void** bucket_insert(bucket* b, const char* key, void* value, uint32_t* index); // slot of the value,
                                                   // or null when out of memory; duplicates allowed
void** map_find(bucket* map, const char* pattern); // first value whose key matches (strmatchi)
void*** map_multifind(bucket* map, const char* pattern, int* count); // all matches, caller frees;
                                                   // a pattern starting with "*" searches every bucket
void map_free(bucket* map);                        // frees the keys and arrays of all buckets
