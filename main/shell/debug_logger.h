#pragma once
// The program's one logger, "debug_logger", writing to standard error. Its
// debug lines show in debug builds, and in others only when asked for.
void setup_debug_logger(bool debug_lines = false);
