#pragma once
// The program's one logger, "debug_logger", writing to standard error.
void setup_debug_logger();
