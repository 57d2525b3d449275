#pragma once
// Where the program keeps the files it writes for itself (the language
// choice, crash logs and reports, the deep-scan hit list). A program folder
// this user may write to (a build tree, a portable copy) keeps them beside
// the program as ever; an installed one (the install puts a file named
// "installed" beside the program) or a read-only one sends them to the
// user's folders, root's included: choices to $XDG_CONFIG_HOME/restomel, the
// rest to $XDG_STATE_HOME/restomel.
#include <string>

namespace os {

// The program works in its own folder (the start-up makes it the current
// folder), so "beside the program" is the current folder here.
//
// Each returns an absolute folder, made (mode 0700, missing parents too)
// when create is set and it is the user's folder; empty when there is none
// this user can have, and then nothing should be written.
std::string state_folder(bool create = true);
std::string config_folder(bool create = true);

// name inside state_folder(); empty when there is no folder.
std::string state_file(const char* name);

}  // namespace os
