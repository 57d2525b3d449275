#include "main/shell/preview_natives.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <system_error>
#include <thread>

#include "main/preview/preview_cache.h"
#include "main/preview/preview_preload.h"
#include "main/preview/preview_request.h"
#include "main/scan/recycle_bin_scan.h"
#include "main/shell/lang.h"
#include "main/shell/script_args.h"
#include "main/shell/text_convert.h"
#include "platform/base/utf_convert.h"

namespace {

// Decimal text as the rows carry 64-bit fields; numbers are taken as well.
uint64_t unsigned_of(const kit::value& v) {
    if (v.has_integer_data()) return static_cast<uint64_t>(v.get_int64());
    if (v.is_float()) {
        const double d = v.get_double();
        return d > 0 && d < 1.8e19 ? static_cast<uint64_t>(d) : 0;
    }
    const std::string text = v.to_utf8();
    uint64_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() ? out : 0;
}

int64_t signed_of(const kit::value& v) {
    if (v.has_integer_data()) return v.get_int64();
    if (v.is_float() && std::isfinite(v.get_double()) && std::fabs(v.get_double()) < 9e18)
        return static_cast<int64_t>(v.get_double());
    const std::string text = v.to_utf8();
    int64_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() ? out : 0;
}

int32_t index_of(const kit::value& v) {
    const int64_t n = signed_of(v);
    return n < INT32_MIN || n > INT32_MAX ? -1 : static_cast<int32_t>(n);
}

using kit::value;

// Bytes of preview text a reply carries at most, before the note.
constexpr std::size_t text_preview_limit = 5120;
// Enough input for more than text_preview_limit bytes of text whatever the
// decoding drops (at most four bytes give one character).
constexpr std::size_t text_input_limit = 4 * text_preview_limit + 16;
constexpr std::size_t recycle_preview_limit = 512;

value arg(const std::vector<value>& a, std::size_t i) { return i < a.size() ? a[i] : value(); }

// The reply goes with the request's own key, so a page can drop an answer
// that arrives after it has moved on to another file.
void answer(const value& callback, const std::string& result, const std::string& key) {
    if (callback.is_function())
        callback.call_with({value::from_utf8(result), value::boolean(true), value::from_utf8(key)});
}

// One thread per request, holding its own copy of the record and callback.
template <typename Work>
void start_request(Work work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        // No thread: the request is lost, as a failed read would be.
    }
}

using reply_fn = std::string (*)(const std::string& key, const std::string& reply);

value queue_ipc_request(frame& f, const std::vector<value>& a, reply_fn reply) {
    const value row = arg(a, 0);
    const value callback = arg(a, 1);
    const std::string key = preview_record_of(row).key;
    std::string payload = base::utf16_to_utf8(row.to_wstring(1));
    start_request([&f, payload = std::move(payload), callback, key, reply]() mutable {
        auto request = std::make_unique<preview_request>();
        request->payload = std::move(payload);
        request->completion = [callback, key, reply](const char* bytes, uint32_t size) {
            const std::string text = bytes ? std::string(bytes, size) : std::string();
            answer(callback, reply(key, text), key);
        };
        std::lock_guard<std::mutex> lock(f.preview_requests_mutex);
        f.preview_requests.push_back(std::move(request));
    });
    return value::from_utf8("");
}

// Cuts UTF-8 text to at most limit bytes without splitting a character.
std::size_t utf8_cut(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace

preview_record preview_record_of(const kit::value& row) {
    preview_record r;
    r.disk = index_of(row.get_item("disk"));
    r.part = index_of(row.get_item("part"));
    r.from = signed_of(row.get_item("from"));
    r.key = row.get_item("key").to_utf8();
    r.inode = unsigned_of(row.get_item("inode"));
    r.img_offset = unsigned_of(row.get_item("img_offset"));
    r.size = unsigned_of(row.get_item("size"));
    r.src = row.get_item("src").to_utf8();
    return r;
}

std::string preview_text(const std::string& bytes) {
    // Decoding stops at the first zero byte, as the reply would.
    const std::size_t n = std::min(bytes.size(), text_input_limit);
    std::string text = base::utf16_to_utf8(base::text_to_utf16(std::string_view(bytes.data(), n)));
    if (text.size() > text_preview_limit) {
        text.resize(utf8_cut(text, text_preview_limit));
        text += "......[" + lang::translate8("NAV_PRETIPS") + "]";
    }
    return text;
}

value native_ipc_preload_resource(frame& f, const std::vector<value>& a) {
    return queue_ipc_request(f, a, &resource_reply);
}

value native_ipc_preload_pdf(frame& f, const std::vector<value>& a) { return queue_ipc_request(f, a, &pdf_reply); }

value native_preload_resource_async(frame& f, const std::vector<value>& a) {
    preview_record record = preview_record_of(arg(a, 0));
    value callback = arg(a, 1);
    std::lock_guard<std::mutex> lock(f.preload_mutex);
    start_request([record = std::move(record), callback] { answer(callback, preload_resource(record), record.key); });
    return value::from_utf8("");
}

value native_preload_pdf_async(frame&, const std::vector<value>& a) {
    preview_record record = preview_record_of(arg(a, 0));
    value callback = arg(a, 1);
    start_request([record = std::move(record), callback] { answer(callback, preload_pdf(record), record.key); });
    return value::from_utf8("");
}

value native_disk_read_file(frame&, const std::vector<value>& a) {
    std::string id = wide_to_ansi(as_text(arg(a, 0))).str();
    trim_spaces(id);
    auto bytes = get_cached_resource(id);
    if (!bytes || bytes->empty()) return value::from_utf8("");
    return value::from_utf8(preview_text(*bytes));
}

value native_disk_recycle_read_file(frame&, const std::vector<value>& a) {
    // Calls come from threads of their own: each reads into its own buffer.
    char buffer[1024];
    const std::string path = wide_to_ansi(as_text(arg(a, 0))).str();
    const uint64_t got = read_plain_file(path, recycle_preview_limit, buffer);
    return value::string(ansi_to_wide(buffer, static_cast<std::size_t>(got)).str());
}

value native_clear_res_cache(frame& f, const std::vector<value>&) {
    clear_cached_resources();
    f.finished = false;
    return value::boolean(true);
}
