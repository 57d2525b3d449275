#pragma once
// The journal worker's crash reporter: installed before main, it sends its
// own frame line form with the worker's fixed upload values, and attaches
// the raw journal of the volume being parsed when the parser library is to
// blame or a parse failed.
#include <cstdint>
#include <string>

#include "platform/crashlib/crashlib.h"

// Exception type and code of the custom report of a failed parse.
inline constexpr int32_t failed_parse_type = 999;
inline constexpr uint32_t failed_parse_code = 0xCC000001;

// Where the raw journal is written before it is attached, inside the state folder.
inline constexpr const char* journal_attachment_path = "cache/9691af8b-f59a-581e-4be2-e16abce014b9";
// The deployment setting holding the worker's Goods-Serial (50 lower-case hex digits).
inline constexpr const char* worker_goods_serial_setting = "worker_goods_serial";

// Reads what the worker's crash upload needs (server settings, its serial,
// the system description) while the process is sound. The reporter itself
// is installed before main by the file that defines this.
void prepare_worker_crash_upload();
// The Goods-Serial and system description the upload sends.
void set_worker_upload_values(std::string goods_serial, std::string system);

// Files the custom report of a failed parse; a failure is ignored.
void report_failed_parse();

// The worker's crash callback; returns 1.
int on_worker_crash(const crashlib::callback_info* info);

// Pieces of the worker's report and upload.
std::string worker_crash_text(const crashlib::callback_info* info);
std::string worker_crash_header(const std::string& goods_serial);
std::string worker_crash_body(const std::string& report_text, const std::string& system);
// Whether a report carries the raw journal.
bool attaches_journal(const std::string& report_text, int32_t exception_type);
// The serial as the header may carry it: 50 lower-case hex digits, else "UNK".
std::string worker_goods_serial(const std::string& setting);
// Sends nothing for a text that contains "unknown image format".
void upload_worker_crash_report(const std::string& report_text);
