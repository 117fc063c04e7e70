// RF mode: the canvas degraded as a television fed through its aerial socket shows it — ghosting
// of the previous frames, darker alternate scan lines, colour bleeding along the paper's lines and
// a little noise. Runs on the CPU after each emulated frame while ZX_RF is set.
#pragma once
#include "support/bitmap.h"

// The whole pass over a finished frame; does nothing (and forgets the previous frames) while RF is
// off, and keeps the last output when nothing was drawn into the picture since (bitmap_changed).
void rf_frame(bitmap_t* picture);
// Every even row: hue and value scaled down a little.
void scanlines(bitmap_t* picture);
// The paper area: blue bleeds two pixels right, red and green one, alternate 8-pixel groups
// dimmed, and two pixels in every 13 darkened.
void blur(bitmap_t* picture);
// Back to the state of a fresh run: no previous frame, blur groups and noise restart.
void rf_reset();
