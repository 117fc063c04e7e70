// Scripted typing for headless runs: "J SS+P SS+P ENTER" holds each space-separated group of
// Spectrum keys (A-Z, 0-9, ENTER, SPACE, CS, SS, joined by +) for 4 frames, then releases it for 4;
// a group "WAIT:N" lets N frames pass. Typing starts at the machine's first keyboard scan.
#pragma once

// Takes a new script, replacing any earlier one; 1 when every key name is known, else 0 with a message.
int press_start(const char* keys);
// Presses this frame's keys in keymap and moves on one frame; call it after input() on every pass
// once the files are loaded. The first call arms the script; typing begins on the pass after a
// frame in which the machine scanned its keyboard (see press.cpp).
void press_frame();
// Whether the frame before the last press_frame() call scanned the keyboard: its reads selected more
// than one half-row (a program waiting for keys does; a tape loader reads only its BREAK key).
bool press_keyboard_scanned();
