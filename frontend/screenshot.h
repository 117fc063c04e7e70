// Screenshots: the displayed Spectrum screen as a 6912-byte dump and the picture as a PNG.
#pragma once

// Writes "<name>-NNNN.scr" and "<name>-NNNN.png" numbered by a per-run counter from 0000, where
// the user's pictures go (user_path); 1 when both were written.
int screenshot(const char* name);
