#pragma once
// The program's command line, kept once for the life of the process.
#include <string>
#include <vector>

// Stores argv (called once by the entry point); later calls are ignored.
void set_command_line_args(int argc, char** argv);
const std::vector<std::string>& command_line_args();
// True when the first argument after the program name begins with the kit
// debug switch "--debug".
bool debug_switch_present();
