// Tape image readers: each recognises its format, renders the whole file into the tape
// deck's pulse list and closes the tape. They return 1 when the file was taken and 0 when it
// is not of their format (the deck is then left untouched) or cannot be read.
#pragma once
#include <cstdint>

int tap_load(uint8_t* data, int length);        // rewrites each block's checksum byte in place
int tzx_load(const uint8_t* data, int length);
int pzx_load(const uint8_t* data, int length);
int csw_load(const uint8_t* data, int length);
