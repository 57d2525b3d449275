#pragma once
// The natives that preload found files for previews and read them back.
#include <string>
#include <vector>

#include "main/preview/preview_preload.h"
#include "main/shell/frame.h"
#include "platform/kit/value.h"

kit::value native_ipc_preload_resource(frame& f, const std::vector<kit::value>& args);
kit::value native_ipc_preload_pdf(frame& f, const std::vector<kit::value>& args);
kit::value native_preload_resource_async(frame& f, const std::vector<kit::value>& args);
kit::value native_preload_pdf_async(frame& f, const std::vector<kit::value>& args);
kit::value native_disk_read_file(frame& f, const std::vector<kit::value>& args);
kit::value native_disk_recycle_read_file(frame& f, const std::vector<kit::value>& args);
kit::value native_clear_res_cache(frame& f, const std::vector<kit::value>& args);

// The fields of a found-file row (the page's map) that a preview needs:
// 64-bit fields as decimal text or numbers, indexes out of range as -1.
preview_record preview_record_of(const kit::value& row);

// The text disk_read_file replies for cached bytes: UTF-8 up to the first
// zero byte, cut at a character boundary after 5120 bytes with a note.
std::string preview_text(const std::string& bytes);
