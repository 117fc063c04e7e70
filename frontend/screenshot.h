// Screenshots: the displayed Spectrum screen as a 6912-byte dump and the picture as a PNG.
#pragma once

// Writes "<name>-NNNN.scr" and "<name>-NNNN.png" (NNNN four lower-case hex digits) in the folder
// the program keeps pictures in, numbered by a per-run counter from 0000 and skipping numbers
// whose files already exist; 1 when both were written.
int screenshot(const char* name);
