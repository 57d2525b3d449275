#pragma once
// The worker's end of the lifeline: the main program leaves the read end of
// a pipe on descriptor 3 and never writes to it. End of file there means the
// main program is gone, however it ended, and the worker ends itself.

// Starts a detached thread that ends the process at end of file on
// descriptor 3. Does nothing when descriptor 3 is not a pipe (started by hand).
void watch_lifeline();
