#pragma once
// The program's command line, kept once for the life of the process.
#include <string>
#include <vector>

// Stores argv and the folder the program was started in (called once by the
// entry point, before the program moves to its own folder); later calls are
// ignored.
void set_command_line_args(int argc, char** argv);
const std::vector<std::string>& command_line_args();
// The current folder at set_command_line_args; empty before it.
const std::string& start_folder();

// The disk images args name after the program name, in order: each
// "--image=PATH", and each argument that is no option and names an existing
// regular file or block device (as a file manager or the desktop entry hands
// them). A relative path is taken from base; the paths come back absolute.
std::vector<std::string> image_arguments(const std::vector<std::string>& args, const std::string& base);
// True when the first argument after the program name begins with the kit
// debug switch "--debug".
bool debug_switch_present();
