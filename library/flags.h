// The flags file: one 16-bit word per ZXDB identifier (bookmark in bits 0-3, compatibility mark in
// bits 4-7, bits 8-15 kept for others), held whole in memory and rewritten whole on every change.
#pragma once
#include <cstdint>
#include <string>

constexpr int flags_count = 65536;          // identifiers 0 .. 65535 have a word
extern std::string flags_file;              // the file when set; else Orvantic.fav among the user's data

void cache_load();                          // reads the file once; a missing or short file leaves zeros
int cache_get(int id);                      // the word; 0 for an identifier without one
int cache_set(int id, int word);            // stores the word, saving the file when it changed; the word
int cache_save();                           // writes the table through a temporary file; 1 when saved
void cache_forget();                        // drops the table: the next use reads the file again
