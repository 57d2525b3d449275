// NTFS file records (FILE, or BAAD once marked bad): no file starts inside
// one, though the update sequence bytes closing each of its sectors make the
// next sector look like a new start. Small files live inside their record as
// resident $DATA; with the record's fixups applied and every length checked
// against it, that value is recognised by the other formats' checks and
// comes out as a file of their kind, found on a formatted volume too.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "platform/engines/carver/format_def.h"
#include "platform/engines/carver/kind_list.h"

namespace carver::formats {

namespace {

// The update sequence covers every 512 bytes of a record, whatever the sector size.
constexpr uint32_t stride = 512;
constexpr uint32_t max_record = 4096;
constexpr uint32_t type_data = 0x80, type_end = 0xFFFFFFFF;
constexpr signature sigs[] = {{0, "FILE"}, {0, "BAAD"}};

namespace file_record {
constexpr uint32_t usa_offset = 0x04;
constexpr uint32_t usa_count = 0x06;
constexpr uint32_t first_attribute_offset = 0x14;
constexpr uint32_t bytes_in_use = 0x18;
constexpr uint32_t bytes_allocated = 0x1C;
constexpr uint32_t base_file_record = 0x20;
constexpr uint32_t shortest_usa_offset = 0x28;  // no header is shorter
constexpr uint32_t header_size = 0x30;
}  // namespace file_record

namespace attribute_header {
constexpr uint32_t type = 0x00;
constexpr uint32_t length = 0x04;
constexpr uint32_t non_resident = 0x08;
constexpr uint32_t name_length = 0x09;
constexpr uint32_t value_length = 0x10;
constexpr uint32_t value_offset = 0x14;
constexpr uint32_t resident_size = 0x18;
constexpr uint32_t shortest_walk = 8;  // type and length
}  // namespace attribute_header

struct record_header {
    uint32_t size = 0;    // bytes the record takes on the disk
    uint32_t in_use = 0;  // bytes of it that hold attributes
    uint16_t usa_offset = 0, usa_count = 0, attrs = 0;
};

// The header of a record at p, checked against itself; false if it is none.
bool read_header(const uint8_t* p, record_header& h) {
    h.usa_offset = load_le16(p + file_record::usa_offset);
    h.usa_count = load_le16(p + file_record::usa_count);
    h.attrs = load_le16(p + file_record::first_attribute_offset);
    h.in_use = load_le32(p + file_record::bytes_in_use);
    h.size = load_le32(p + file_record::bytes_allocated);
    if (h.size < 2 * stride || h.size > max_record || (h.size & (h.size - 1))) return false;
    if (h.usa_count != h.size / stride + 1) return false;
    if (h.usa_offset < file_record::shortest_usa_offset || h.usa_offset % 2 ||
        h.usa_offset + 2u * h.usa_count > h.attrs)
        return false;
    return h.attrs % 8 == 0 && h.attrs < h.in_use && h.in_use <= h.size;
}

uint64_t claim(data_window& w, uint64_t start) {
    const uint8_t* p = w.span(start, file_record::header_size);
    record_header h;
    return p && read_header(p, h) ? h.size : 0;
}

class memory_reader final : public byte_reader {
public:
    memory_reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int64_t read(uint64_t off, void* buf, size_t n) const override {
        if (off >= size_) return 0;
        n = std::min<size_t>(n, static_cast<size_t>(size_ - off));
        std::memcpy(buf, data_ + off, n);
        return static_cast<int64_t>(n);
    }

private:
    const uint8_t* data_;
    size_t size_;
};

// The carved kind of a file holding exactly `value`, by the checks of the
// other formats, as at any start on the disk; -1 when none accepts it.
int kind_of_value(const uint8_t* value, size_t size, std::string& title) {
    memory_reader reader(value, size);
    const std::atomic<bool> never{false};
    data_window v(reader, size, never);
    v.set_block(value, 0, size);
    auto table = format_table();
    for (size_t f = 0; f < table.size(); ++f) {
        if (table[f]->claim) continue;
        bool match = table[f]->probe_everywhere;
        for (const signature& s : table[f]->signatures)
            match = match ||
                    (s.at + s.bytes.size() <= size && std::memcmp(value + s.at, s.bytes.data(), s.bytes.size()) == 0);
        found_file ff;
        if (!match || !table[f]->check(v, 0, ff) || ff.size == 0 || ff.size > size) continue;
        if (ff.carved_kind >= 0 || ff.kind >= table[f]->kinds.size()) continue;
        title = std::move(ff.title);
        return static_cast<int>(first_kind_of_format(f) + ff.kind);
    }
    return -1;
}

// Where the value [from, to) of the record at start lies on the disk: the
// bytes the fixups replaced are read from the update sequence array instead.
std::vector<byte_run> value_runs(uint64_t start, const record_header& h, uint32_t from, uint32_t to) {
    std::vector<byte_run> runs;
    uint32_t pos = from;
    for (uint32_t i = 1; i < h.usa_count && pos < to; ++i) {
        const uint32_t fixup = i * stride - 2;
        if (fixup + 2 <= pos) continue;
        if (fixup >= to) break;
        if (pos < fixup) runs.push_back({start + pos, start + fixup - 1});
        pos = std::max(pos, fixup);
        const uint32_t take = std::min(fixup + 2, to) - pos;
        const uint64_t saved = start + h.usa_offset + 2u * i + (pos - fixup);
        runs.push_back({saved, saved + take - 1});
        pos += take;
    }
    if (pos < to) runs.push_back({start + pos, start + to - 1});
    return runs;
}

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint8_t* p = w.span(start, file_record::header_size);
    record_header h;
    if (!p || std::memcmp(p, "FILE", 4) != 0 || !read_header(p, h)) return false;
    // A record of an extension of another file holds no file of its own.
    if ((load_le64(p + file_record::base_file_record) & 0xFFFFFFFFFFFFull) != 0) return false;
    std::array<uint8_t, max_record> rec;
    if (!w.copy(start, rec.data(), h.size)) return false;
    // A torn record (a sector written without the others) is not read.
    const uint16_t usn = load_le16(&rec[h.usa_offset]);
    for (uint32_t i = 1; i < h.usa_count; ++i) {
        const uint32_t fixup = i * stride - 2;
        if (load_le16(&rec[fixup]) != usn) return false;
        std::memcpy(&rec[fixup], &rec[h.usa_offset + 2u * i], 2);
    }
    uint32_t value = 0, length = 0;
    namespace attr = attribute_header;
    for (uint32_t a = h.attrs, n = 0; a + attr::shortest_walk <= h.in_use && n < 256; ++n) {
        const uint32_t type = load_le32(&rec[a + attr::type]);
        if (type == type_end) break;
        const uint32_t len = load_le32(&rec[a + attr::length]);
        if (len < attr::resident_size || len % 8 || len > h.in_use - a) return false;
        // The unnamed, resident data stream is the file's content.
        if (type == type_data && rec[a + attr::non_resident] == 0 && rec[a + attr::name_length] == 0) {
            const uint32_t vlen = load_le32(&rec[a + attr::value_length]);
            const uint16_t voff = load_le16(&rec[a + attr::value_offset]);
            if (voff < attr::resident_size || voff > len || vlen > len - voff) return false;
            value = a + voff;
            length = vlen;
            break;
        }
        a += len;
    }
    if (length == 0) return false;
    const int kind = kind_of_value(&rec[value], length, out.title);
    if (kind < 0) return false;
    out.carved_kind = kind;
    out.size = length;
    out.runs = value_runs(start, h, value, value + length);
    return true;
}

}  // namespace

extern const format_def ntfs_record{"ntfs_record", {}, sigs, check, false, 0, claim};

}  // namespace carver::formats
