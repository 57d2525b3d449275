#include "journal/decoders/quota_updates.h"

#include <cstdio>
#include <utility>

#include "journal/core/debug_outputs.h"
#include "journal/core/decimal_texts.h"
#include "journal/core/journal_time.h"
#include "journal/core/parse_state.h"

namespace zentrel {

namespace {

// Lives as long as the library and is never opened, so its rows are dropped;
// were it opened, they would follow the CSV rules of the other debug outputs.
debug_file quota_debug_stream;

// A quota entry's data as the record rewrites it.
namespace quota_user_data {
constexpr uint64_t version = 0;
constexpr uint64_t flags = 4;
constexpr uint64_t bytes_used = 8;
constexpr uint64_t change_time = 16;
constexpr uint64_t warning_limit = 24;
constexpr uint64_t hard_limit = 32;
constexpr uint64_t exceeded_time = 40;
}  // namespace quota_user_data

std::string hex_field(byte_span data, uint64_t at, uint64_t width) {
    return "0x" + bytes_to_hex(slice_bytes(data, at, width));
}

// Local time with seven fractional second digits; the empty time when the
// platform cannot convert it (both conversions report that on standard error).
std::string quota_time_text(uint64_t filetime) {
    const uint64_t local = utc_to_local_filetime(filetime);
    const std::string text = filetime_text(filetime);
    if (local == UINT64_MAX || text.empty()) return state.v.empty_time_text;
    char units[8];
    std::snprintf(units, sizeof units, "%04u", static_cast<unsigned>(local % 10000));
    return text + units;
}

}  // namespace

std::string quota_flags_text(byte_span flags) {
    static const std::pair<uint32_t, const char*> names[] = {
        {0x001, "Default Limits+"},   {0x002, "Limit Reached+"},       {0x004, "Id Deleted+"},
        {0x010, "Tracking Enabled+"}, {0x020, "Enforcement Enabled+"}, {0x040, "Tracking Requested+"},
        {0x080, "Log Threshold+"},    {0x100, "Log Limit+"},           {0x200, "Out Of Date+"},
        {0x400, "Corrupt+"},          {0x800, "Pending Deletes+"}};
    const auto value = static_cast<uint32_t>(le_integer(flags) & 0xFFFFFFFF);
    std::string text;
    for (const auto& [bit, name] : names)
        if (value & bit) text += name;
    if (!text.empty()) text.pop_back();
    return text;
}

std::vector<std::string> quota_row_fields(byte_span data, uint64_t redo_flag) {
    const std::string version = hex_field(data, quota_user_data::version, 4);
    const std::string flags = quota_flags_text(slice_bytes(data, quota_user_data::flags, 4));
    const std::string used = unsigned_decimal_text(field_at(data, quota_user_data::bytes_used, 8));

    // The operation may rewrite only the front of the record: the length
    // tells which fields it holds, and only these lengths hold any beyond 16.
    const uint64_t n = data.size();
    const bool whole_fields = n == 24 || n == 32 || n == 40 || n == 48;
    const std::string change_time =
        whole_fields ? quota_time_text(field_at(data, quota_user_data::change_time, 8)) : state.v.empty_time_text;
    const std::string warning_limit =
        whole_fields && n >= 32 ? hex_field(data, quota_user_data::warning_limit, 8) : "-";
    const std::string hard_limit = whole_fields && n >= 40 ? hex_field(data, quota_user_data::hard_limit, 8) : "-";
    std::string exceeded_time = state.v.empty_time_text;
    if (n == 48) {
        const uint64_t exceeded = field_at(data, quota_user_data::exceeded_time, 8);
        exceeded_time = exceeded == 0 ? "0" : quota_time_text(exceeded);
    }

    return {unsigned_decimal_text(state.v.record_offset),
            unsigned_decimal_text(state.v.rec.current_lsn),
            "-",
            "-",
            "-",
            "-",
            version,
            flags,
            used,
            change_time,
            warning_limit,
            hard_limit,
            exceeded_time,
            "-",
            unsigned_decimal_text(redo_flag)};
}

void op_update_record_data(byte_span data, uint64_t redo_flag) {
    write_csv_row(quota_debug_stream, quota_row_fields(data, redo_flag));
}

}  // namespace zentrel
