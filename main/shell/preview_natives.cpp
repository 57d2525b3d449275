#include "main/shell/preview_natives.h"

kit::value native_ipc_preload_resource(frame&, const std::vector<kit::value>&) { return kit::value::make_error("not available"); }
kit::value native_ipc_preload_pdf(frame&, const std::vector<kit::value>&) { return kit::value::make_error("not available"); }
kit::value native_preload_resource_async(frame&, const std::vector<kit::value>&) { return kit::value::make_error("not available"); }
kit::value native_preload_pdf_async(frame&, const std::vector<kit::value>&) { return kit::value::make_error("not available"); }
kit::value native_disk_read_file(frame&, const std::vector<kit::value>&) { return kit::value::make_error("not available"); }
kit::value native_disk_recycle_read_file(frame&, const std::vector<kit::value>&) { return kit::value::make_error("not available"); }
kit::value native_clear_res_cache(frame&, const std::vector<kit::value>&) { return kit::value::make_error("not available"); }
