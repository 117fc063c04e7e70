// What the built-in CRT shader makes of a picture, computed here to compare with the window.
#pragma once
#include "support/bitmap.h"
#include <vector>

// The brightness (as window_canvas gives it) the built-in CRT shader shows at each canvas sample of a
// window at twice the canvas size: the curvature, the soft sampling between pixels and the edge fade.
// The colour fringes and the rolling band are left out: they move a pixel by a fraction at most.
std::vector<int> through_crt(const bitmap_t* picture);

// How far the bottom of the window is from showing `text` in the notification bar over the white
// border, through the CRT shader: the mean difference in brightness over the bar's rows.
int bar_distance(const std::vector<int>& shown, const char* text);
