// drovik: the journal worker. Started by restomel with the port of its RPC
// server; parses one volume's NTFS journal on request and streams the names.
#include "worker/worker_startup.h"

int main(int argc, char** argv) { return run_worker(argc, argv); }
