#include "main/shell/recovery_natives.h"

kit::value native_disk_rec_array(frame&, const std::vector<kit::value>&) { return kit::value::make_error("not available"); }
kit::value native_disk_rec_array2(frame&, const std::vector<kit::value>&) { return kit::value::make_error("not available"); }
