#pragma once

// A path of this clone or build, by its name (SOURCE_DIR, FAULTY_DISK_BIN):
// looked up at run time so test files compile the same in any clone.
const char* restomel_test_path(const char* name);
