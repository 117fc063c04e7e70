// Host input: keys, gamepad and pointer turned into the keyboard matrix, the joystick signals,
// function-key commands and a pointer sample, once per main-loop pass.
#pragma once
#include "machine/ports.h"

struct host_backend;

// Rebuilds keymap, feeds the joysticks, samples the pointer and posts function-key commands.
void input();
int gamepad();                   // first pad: bit 0 up, 1 down, 2 left, 3 right, 4 fire; 0 without one
mouse_t* mouse(mouse_t* sample); // fills and returns the sample
int mouse_cursor(int shape);     // sets the pointer shape unless -1; returns the current shape
// 1 on the first pass a key is held and on every pass after it has been held for more than 32.
int window_keyrepeat(const host_backend* window, int key);
