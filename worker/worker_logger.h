#pragma once
// The worker's logger "debug_logger": standard error, and only while a
// debugger is attached to the worker.
void init_debug_logger();
