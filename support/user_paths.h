// Where the program keeps the files it writes for the user. A program run from its own folder
// (a build folder, an unpacked archive) keeps them beside itself; an installed one, whose folder
// cannot be written or is a system "bin" folder, keeps them in the user's XDG folders.
#pragma once
#include <string>

enum user_file_kind {
  user_state,     // machine state file: beside the executable, else $XDG_STATE_HOME/orvantic
  user_config,    // settings: .Orvantic/ beside the executable, else $XDG_CONFIG_HOME/orvantic
  user_data,      // favourites and flags: .Orvantic/, else $XDG_DATA_HOME/orvantic
  user_cache,     // download cache: .Orvantic/, else $XDG_CACHE_HOME/orvantic
  user_pictures,  // screenshots: beside the executable, else the Pictures folder's Orvantic folder
};

// Absolute path of the file `name` of that kind ("Orvantic.sav", "Orvantic.ini", "H/Title[1].zip");
// the folders leading to it are created. Empty when `name` is absolute or climbs with "..", or
// when no home folder is known.
std::string user_path(user_file_kind kind, const char* name);

// 1 when the program keeps its files beside the executable.
int user_files_beside_executable();
