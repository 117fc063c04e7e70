// The emulator's own interface over the picture: the settings panel sliding in at the right
// edge, the catalogue information panel at the left edge, the browser button and the tape strip.
#pragma once

// Draws the panels into `ui` and acts on the pointer; posts commands through cmdkey.
void draw_ui();
// The loaded catalogue entry's facts and extras as a column of rows from (x, y); nothing
// without an entry.
void info_column(int x, int y);
// Once per loop pass after the frame: redraws the interface layer (browser, menu, then
// notifications) when anything it shows has changed, and leaves it untouched otherwise. Returns
// the path of a game chosen in the browser's local list, else null.
const char* ui_frame();
