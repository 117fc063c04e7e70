// Player executables: a copy of the program with a game, and optionally a catalogue, appended as
// payloads. A player starts straight into its game, with no menu and nothing saved.
#pragma once

constexpr int payload_marker_size = 16;
// Writes the marker that introduces each payload appended to an executable.
void payload_marker(char marker[payload_marker_size]);

// Offset of the first payload marker in an executable image: the length of the program itself.
int payload_offset(const char* image, int length);

// Payload `index` (from 0) of an executable image and its length, or null when there is none.
// A payload runs from its marker to one byte before the next marker, the last one to the end;
// an empty payload ends the list.
const char* payload_find(const char* image, int length, int index, int* out_len);

// 1 when the command line asks for a player (--make-player).
int player_wanted(int argc, char** argv);
// orvantic --make-player GAME [--catalogue Orvantic.db] -o OUT: the exit status (0 written,
// 1 usage error, 2 a file could not be read, loaded or written).
int player_main(int argc, char** argv);
// Writes OUT, atomically and executable: this program followed by the catalogue (may be null)
// and the game. 1 when written; otherwise 0 and the reason is shown.
int player_make(const char* game, const char* catalogue, const char* out);
