#pragma once
// The worker's command line: one argument, the main program's port.

// Exit codes of start-up.
inline constexpr int exit_wrong_argument_count = 1;
inline constexpr int exit_bad_number = 2;  // also any error raised after the argument check
inline constexpr int exit_port_out_of_range = 3;

// Reads text as strtol does in base 10 (leading blanks, optional sign,
// digits, the rest ignored). Returns 0 and sets port, or the exit code:
// exit_bad_number for no digits or a value outside 32-bit int,
// exit_port_out_of_range for a value outside 1..65535.
int parse_port_argument(const char* text, int& port);
