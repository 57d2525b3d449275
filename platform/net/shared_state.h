#pragma once
// Process-wide values the server API sender and the crash upload read: the
// serials sent in crash report headers and the edition. Start-up writes
// them on the UI thread; the crash upload and the request threads read
// them. All three are guarded by shared_state_mutex.
#include <mutex>
#include <string>

extern std::mutex shared_state_mutex;
extern std::string goods_serial;    // "UNK" until start-up sets it
extern std::string channel_serial;  // "UNK" until start-up sets it
extern bool intl_edition;           // set for the international edition

// Reads intl_edition under shared_state_mutex.
bool read_intl_edition();
