#include "main/scan/title_extraction.h"

void start_title_extraction(title_callback) {}
void queue_title_extraction(int32_t) {}
void stop_title_extraction() {}
void pause_title_extraction(bool) {}
bool title_extraction_running() { return false; }
