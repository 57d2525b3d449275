#pragma once
// Start-up of the journal worker, from the command line to serving.

// Returns the exit code for a failed start; once serving it never returns:
// the worker ends itself after a parse or dies with the main program.
int run_worker(int argc, char** argv);
