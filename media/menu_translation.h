// Menu translation: the Spanish words of game menus rewritten in English, in place, in loaded
// files and in memory. Each English word is padded with spaces to the Spanish length, so no
// byte moves.
#pragma once
#include <cstdint>

// Replaces every word of the table in data; the number of replacements (0 for no data).
int translate(uint8_t* data, int length);
// Replaces every occurrence of text (length bytes) by replacement (as long) in data up to end,
// scanning on after each replacement; the number of replacements.
int patch(uint8_t* data, const uint8_t* end, const char* text, const char* replacement, int length);
