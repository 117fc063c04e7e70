// Starting a catalogue entry: its most playable file, on the model it was made for.
#pragma once

// Finds the entry (anything zxdb_search accepts), boots its model (or the forced model: 16, 48,
// 128, 200, 210, 300; 0 chooses) and loads its file. 1 when the entry was found, even when its
// file is not available (then it is told and nothing is booted); 0 when not found.
int zxdb_load(const char* name, int model);
// Starts the current entry again, on the given model (0 chooses); 0 without a current entry.
int zxdb_reload(int model);
// The model an entry's machine text and year ask for; negative for the Pentagon 128.
int zxdb_model(const char* machine, const char* year);
