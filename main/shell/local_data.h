#pragma once
// The program's small local data files: the user's key/value store
// users.dat under the user's data folder, and beside the program (the
// current folder) the scrambled distribution profile profile.cfg, the
// scrambled channel record platform.dll and config.ini's trace code.
#include <string>
#include <string_view>

#include "platform/kit/value.h"

// "<data folder>/Tavrin Restomel/users.dat"; the data folder is
// $XDG_DATA_HOME, else $HOME/.local/share. Empty when neither is set, or
// when the folder is not an absolute path or too long for one.
std::string users_store_path();

// Stores value under key (UTF-8): 0 done, 1 not possible. The file is
// replaced through a temporary file and a rename, never written in place.
int users_store_set(const std::string& key, std::u16string_view value);
// The value under key as UTF-8; empty when absent or the store is missing.
std::string users_store_get(const std::string& key);
// The store's text for a map: string keys and values in entry order.
std::string users_store_text(const kit::value& map);

// Raw (scrambled) file contents as last read; "000" / empty when the file
// does not open.
std::string read_channel_file();
std::string read_profile_file();

// The distribution profile read anew from profile.cfg; the default map
// {"dist": "default", "title": ...} without a usable file or key.
kit::value load_dist_profile();
// The first field of the channel record read at start-up; "000" when none.
std::string channel_id();
// config.ini's first line "1=CODE" gives CODE; anything else empty.
std::string trace_code();
