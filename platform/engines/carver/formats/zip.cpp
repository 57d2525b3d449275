// ZIP and the office formats built on it: local entries are walked to the
// central directory, which must agree with its end records (the zip64 ones
// too); the end record's comment closes the file. OOXML is told apart by its main part's name in the
// central directory, ODF by its stored first entry "mimetype".
#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/engines/carver/deflate_end.h"
#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_zip = 4ull << 30;
constexpr uint32_t max_entries = 1u << 20;
// Streamed entries that are not deflated are looked for this far only.
constexpr uint64_t max_streamed_search = 64ull << 20;
constexpr kind_info kinds[] = {{"zip", "zip", 6}, {"docx", "docx", 3}, {"xlsx", "xlsx", 3}, {"pptx", "pptx", 3},
                               {"odt", "odt", 3}, {"ods", "ods", 3},   {"odp", "odp", 3}};
enum : unsigned { k_zip, k_docx, k_xlsx, k_pptx, k_odt, k_ods, k_odp };
constexpr signature sigs[] = {{0, "PK\x03\x04"}};

constexpr uint32_t sig_local = 0x04034b50, sig_central = 0x02014b50, sig_end = 0x06054b50, sig_end64 = 0x06064b50,
                   sig_locator64 = 0x07064b50, sig_desc = 0x08074b50;

namespace local_header {
constexpr uint64_t flags = 6;
constexpr uint64_t method = 8;
constexpr uint64_t compressed_size = 18;
constexpr uint64_t uncompressed_size = 22;
constexpr uint64_t name_length = 26;
constexpr uint64_t extra_length = 28;
constexpr uint64_t size = 30;  // the name and the extra field follow
}  // namespace local_header

// A block of the extra field; the zip64 one holds both sizes.
namespace extra_block {
constexpr uint64_t id = 0;
constexpr uint64_t data_size = 2;
constexpr uint64_t header_size = 4;
constexpr uint16_t zip64_id = 1;
constexpr uint64_t zip64_uncompressed_size = 4;
constexpr uint64_t zip64_compressed_size = 12;
constexpr uint64_t zip64_sizes_length = 16;
}  // namespace extra_block

// A data descriptor: an optional signature, the CRC and both sizes (8 bytes
// each in a zip64 entry, else 4).
namespace data_descriptor {
constexpr uint64_t signature_size = 4;
constexpr uint64_t compressed_size = 8;  // when the signature is there
constexpr uint64_t length = 12;          // without the signature
constexpr uint64_t length64 = 20;
}  // namespace data_descriptor

namespace central_header {
constexpr uint64_t name_length = 28;
constexpr uint64_t extra_length = 30;
constexpr uint64_t comment_length = 32;
constexpr uint64_t size = 46;
}  // namespace central_header

// The zip64 end record; its size field counts the bytes after that field.
namespace end64_record {
constexpr uint64_t record_size = 4;
constexpr uint64_t leading = 12;  // the signature and the size field
constexpr uint64_t shortest_record_size = 44;
constexpr uint64_t total_entries = 32;
constexpr uint64_t directory_size = 40;
constexpr uint64_t directory_offset = 48;
constexpr uint64_t size = 56;
}  // namespace end64_record

namespace end64_locator {
constexpr uint64_t end64_offset = 8;
constexpr uint64_t size = 20;
}  // namespace end64_locator

namespace end_record {
constexpr uint64_t signature = 0;
constexpr uint64_t total_entries = 10;
constexpr uint64_t directory_size = 12;
constexpr uint64_t directory_offset = 16;
constexpr uint64_t comment_length = 20;
constexpr uint64_t size = 22;
}  // namespace end_record

// Where walks from earlier starts went: the local entries of one archive
// are each a start of their own, and every one walks on to the same central
// directory, so each stretch is walked once.
struct zip_memo {
    // Local header -> the offset after the last local entry of its chain (npos: the chain breaks).
    std::unordered_map<uint64_t, uint64_t> chains;
    struct central_dir {
        uint64_t end, count;
        bool content_types;
        unsigned ooxml;
        bool ok;
    };
    std::unordered_map<uint64_t, central_dir> centrals;
    void bound() {
        if (chains.size() > (1u << 20)) chains.clear();
        if (centrals.size() > (1u << 16)) centrals.clear();
    }
};
const char memo_tag = 0;

struct zip_walk {
    unsigned kind = k_zip;
    bool content_types = false;
    unsigned ooxml = k_zip;
};

// Zip64 sizes of a local header from its extra field.
bool zip64_sizes(const uint8_t* extra, size_t n, uint64_t& usize, uint64_t& csize) {
    for (size_t i = 0; i + extra_block::header_size <= n;) {
        uint16_t id = load_le16(extra + i + extra_block::id), len = load_le16(extra + i + extra_block::data_size);
        if (i + extra_block::header_size + len > n) return false;
        if (id == extra_block::zip64_id && len >= extra_block::zip64_sizes_length) {
            usize = load_le64(extra + i + extra_block::zip64_uncompressed_size);
            csize = load_le64(extra + i + extra_block::zip64_compressed_size);
            return true;
        }
        i += extra_block::header_size + len;
    }
    return false;
}

// Finds the data descriptor of a streamed entry whose data starts at data.
uint64_t find_descriptor(data_window& w, uint64_t data, uint64_t limit, bool zip64) {
    uint64_t pos = data;
    for (int tries = 0; tries < 100000; ++tries) {
        uint64_t d = w.find(pos, limit, "PK\x07\x08");
        if (d == data_window::npos) return d;
        uint64_t csize = zip64 ? w.le64(d + data_descriptor::compressed_size).value_or(~0ull)
                               : w.le32(d + data_descriptor::compressed_size).value_or(~0u);
        if (csize == d - data)
            return d + data_descriptor::signature_size + (zip64 ? data_descriptor::length64 : data_descriptor::length);
        pos = d + 1;
    }
    return data_window::npos;
}

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint64_t limit = std::min(w.limit(), start + max_zip);
    zip_memo& memo = w.memo<zip_memo>(&memo_tag);
    memo.bound();
    uint64_t pos = start;
    uint32_t locals = 0;
    zip_walk z;
    std::vector<uint64_t> walked;
    // Every local header walked from here leads where this chain leads.
    const auto settle = [&](uint64_t result) {
        if (w.stopped()) return;
        for (uint64_t at : walked) memo.chains[at] = result;
    };
    // A chain that breaks only at this start's size limit may go on for a later start.
    const auto settle_at_limit = [&] {
        if (limit == w.limit()) settle(data_window::npos);
    };
    while (true) {
        if (w.stopped()) return false;
        if (pos != start) {  // the first entry is read here: it may name the kind
            auto known = memo.chains.find(pos);
            if (known != memo.chains.end()) {
                settle(known->second);
                if (known->second == data_window::npos || known->second > limit) return false;
                pos = known->second;
                break;
            }
        }
        auto sig = w.le32(pos);
        if (!sig) return settle(data_window::npos), false;
        if (*sig != sig_local) {
            settle(pos);
            break;
        }
        walked.push_back(pos);
        const uint8_t* h = w.span(pos, local_header::size);
        if (!h || ++locals > max_entries) return settle(data_window::npos), false;
        uint16_t flags = load_le16(h + local_header::flags), method = load_le16(h + local_header::method);
        uint64_t csize = load_le32(h + local_header::compressed_size),
                 usize = load_le32(h + local_header::uncompressed_size);
        uint16_t nlen = load_le16(h + local_header::name_length), xlen = load_le16(h + local_header::extra_length);
        if (nlen == 0 || method > 99 || (method > 20 && method < 93)) return settle(data_window::npos), false;
        const uint8_t* name = w.span(pos + local_header::size, nlen + size_t{xlen});
        if (!name) return settle(data_window::npos), false;
        bool zip64 = false;
        if (csize == 0xFFFFFFFFu || usize == 0xFFFFFFFFu) {
            if (!zip64_sizes(name + nlen, xlen, usize, csize)) return settle(data_window::npos), false;
            zip64 = true;
        }
        uint64_t data = pos + local_header::size + nlen + xlen;
        if (locals == 1 && method == 0 && std::string_view(reinterpret_cast<const char*>(name), nlen) == "mimetype") {
            const uint8_t* m = nullptr;
            size_t n = w.peek(data, static_cast<size_t>(std::min<uint64_t>(csize, 64)), &m);
            std::string_view mime(reinterpret_cast<const char*>(m), n);
            if (mime == "application/vnd.oasis.opendocument.text") z.kind = k_odt;
            else if (mime == "application/vnd.oasis.opendocument.spreadsheet") z.kind = k_ods;
            else if (mime == "application/vnd.oasis.opendocument.presentation") z.kind = k_odp;
        }
        if ((flags & 8) && csize == 0) {
            // Streamed entry: its size is only in the descriptor after it.
            if (method == 8) {
                deflate_result d = deflate_end(w, data, limit);
                if (d.end == data_window::npos) return settle_at_limit(), false;
                auto after = w.le32(d.end);
                if (!after) return settle(data_window::npos), false;
                pos = d.end + (*after == sig_desc ? data_descriptor::signature_size : 0) +
                      (zip64 ? data_descriptor::length64 : data_descriptor::length);
            } else {
                pos = find_descriptor(w, data, std::min(limit, data + max_streamed_search), zip64);
                if (pos == data_window::npos) return settle_at_limit(), false;
            }
        } else {
            pos = data + csize;
            if (flags & 8) {
                auto d = w.le32(pos);
                if (!d) return settle(data_window::npos), false;
                pos += (*d == sig_desc ? data_descriptor::signature_size : 0) +
                       (zip64 ? data_descriptor::length64 : data_descriptor::length);
            }
        }
        if (pos > limit) return settle_at_limit(), false;
    }
    if (locals == 0) return false;
    const uint64_t central = pos;
    uint64_t centrals = 0;
    auto known = memo.centrals.find(central);
    if (known == memo.centrals.end()) {
        zip_memo::central_dir d{0, 0, false, k_zip, false};
        while (w.le32(pos) == sig_central) {
            const uint8_t* h = w.span(pos, central_header::size);
            if (!h || ++d.count > max_entries) break;
            uint16_t nlen = load_le16(h + central_header::name_length),
                     xlen = load_le16(h + central_header::extra_length),
                     clen = load_le16(h + central_header::comment_length);
            const uint8_t* name = w.span(pos + central_header::size, nlen);
            if (!name) break;
            std::string_view n(reinterpret_cast<const char*>(name), nlen);
            if (n == "[Content_Types].xml") d.content_types = true;
            else if (n == "word/document.xml") d.ooxml = k_docx;
            else if (n == "xl/workbook.xml") d.ooxml = k_xlsx;
            else if (n == "ppt/presentation.xml") d.ooxml = k_pptx;
            pos += central_header::size + nlen + xlen + clen;
            if (pos > w.limit() || w.stopped()) break;
            d.end = pos;
        }
        if (w.stopped()) return false;
        d.ok = d.end != 0 && w.le32(d.end) != sig_central;
        known = memo.centrals.emplace(central, d).first;
    }
    const zip_memo::central_dir& cd = known->second;
    if (!cd.ok || cd.end > limit) return false;
    centrals = cd.count;
    z.content_types = cd.content_types;
    z.ooxml = cd.ooxml;
    pos = cd.end;
    const uint64_t central_end = pos;
    bool zip64_end = false;
    if (w.le32(pos) == sig_end64) {
        // The zip64 end record must describe the central directory walked above.
        const uint8_t* e64 = w.span(pos, end64_record::size);
        if (!e64) return false;
        const uint64_t record_size = load_le64(e64 + end64_record::record_size);
        if (record_size < end64_record::shortest_record_size || record_size > 1u << 20) return false;
        if (load_le64(e64 + end64_record::total_entries) != centrals ||
            load_le64(e64 + end64_record::directory_size) != central_end - central ||
            load_le64(e64 + end64_record::directory_offset) != central - start)
            return false;
        pos += end64_record::leading + record_size;
        zip64_end = true;
    }
    if (w.le32(pos) == sig_locator64) {
        // Its locator says where that record is.
        auto end64 = w.le64(pos + end64_locator::end64_offset);
        if (!zip64_end || !end64 || *end64 != central_end - start) return false;
        pos += end64_locator::size;
    }
    const uint8_t* e = w.span(pos, end_record::size);
    if (!e || load_le32(e + end_record::signature) != sig_end) return false;
    uint16_t total = load_le16(e + end_record::total_entries);
    uint32_t cd_size = load_le32(e + end_record::directory_size),
             cd_offset = load_le32(e + end_record::directory_offset);
    if (!zip64_end) {
        if (total != (centrals & 0xFFFF) || cd_size != central_end - central || cd_offset != central - start)
            return false;
    }
    uint16_t comment = load_le16(e + end_record::comment_length);
    if (pos + end_record::size + comment > limit) return false;
    out.size = pos + end_record::size + comment - start;
    out.kind = z.kind != k_zip ? z.kind : (z.content_types ? z.ooxml : k_zip);
    return true;
}

}  // namespace

extern const format_def zip{"zip", kinds, sigs, check};

}  // namespace carver::formats
