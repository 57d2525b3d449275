/*
 * Picks single fields out of an encoded blob without decoding the whole record. A pointer and a
 * count of bytes left move together through the layout, and unwanted texts are stepped over by
 * their size prefix. The order of the steps mirrors encode_file_node, so a change to the layout
 * has to be made here too.
 */
#include "main/store/blob_fields.h"

#include "platform/base/byte_reader.h"

namespace {

// The layout's leading fields: key, disk, part, then name, path, date, size.
constexpr std::size_t head_bytes = 12;
constexpr std::size_t unit_bytes = 2;    // a UTF-16 code unit of a text
constexpr std::size_t number_bytes = 8;  // size, inode, image offset
constexpr std::size_t from_bytes = 4;

// Reads a size prefix of 1, 2 or 4 bytes: 0x05 gives 5, 0x81 0x00 gives 256. After false the
// position may have moved, so callers give up on the blob.
bool prefix(const uint8_t*& p, std::size_t& left, std::size_t& n) {
    if (left < 1) return false;
    uint8_t b0 = *p++;
    --left;
    if (b0 < 0x80) {
        n = b0;
        return true;
    }
    if (left < 1) return false;
    uint8_t b1 = *p++;
    --left;
    if ((b0 & 0x40) == 0) {
        n = (static_cast<std::size_t>(b0 & 0x3F) << 8) | b1;
        return true;
    }
    if (left < 2) return false;
    n = (static_cast<std::size_t>(b0 & 0x3F) << 24) | (static_cast<std::size_t>(b1) << 16) | base::load_le16(p);
    p += 2;
    left -= 2;
    return true;
}

// unit is the size of one counted element: 2 for UTF-16 texts, 1 for the narrow date.
bool skip(const uint8_t*& p, std::size_t& left, std::size_t unit) {
    std::size_t n = 0;
    if (!prefix(p, left, n) || n > left / unit) return false;
    p += n * unit;
    left -= n * unit;
    return true;
}

}  // namespace

// The name comes directly after the head, so nothing behind it is checked; on false, name is
// unchanged.
bool blob_name(const uint8_t* data, std::size_t size, std::u16string& name) {
    if (size < head_bytes) return false;
    const uint8_t* p = data + head_bytes;
    std::size_t left = size - head_bytes;
    std::size_t n = 0;
    if (!prefix(p, left, n) || n > left / unit_bytes) return false;
    name.resize(n);
    for (std::size_t i = 0; i < n; ++i) name[i] = static_cast<char16_t>(base::load_le16(p + unit_bytes * i));
    return true;
}

bool blob_size(const uint8_t* data, std::size_t size, uint64_t& file_size) {
    if (size < head_bytes) return false;
    const uint8_t* p = data + head_bytes;
    std::size_t left = size - head_bytes;
    // Steps over name, path and date to reach the size.
    if (!skip(p, left, unit_bytes) || !skip(p, left, unit_bytes) || !skip(p, left, 1) || left < number_bytes)
        return false;
    file_size = base::load_le64(p);
    return true;
}

namespace {

// A null out means the text is passed over but still bounds-checked.
bool wide(const uint8_t*& p, std::size_t& left, std::u16string* out) {
    if (!out) return skip(p, left, unit_bytes);
    std::size_t n = 0;
    if (!prefix(p, left, n) || n > left / unit_bytes) return false;
    out->resize(n);
    for (std::size_t i = 0; i < n; ++i) (*out)[i] = static_cast<char16_t>(base::load_le16(p + unit_bytes * i));
    p += unit_bytes * n;
    left -= unit_bytes * n;
    return true;
}

bool u64(const uint8_t*& p, std::size_t& left, uint64_t* out) {
    if (left < number_bytes) return false;
    if (out) *out = base::load_le64(p);
    p += number_bytes;
    left -= number_bytes;
    return true;
}

}  // namespace

// Date, size and ext are filled for any with_text; 0 adds the name, 3 the type, 4 the raw path.
// Other members of r keep their values, and on false some may already be overwritten.
bool blob_list_fields(const uint8_t* data, std::size_t size, int32_t with_text, file_node& r) {
    if (size < head_bytes) return false;
    const uint8_t* p = data + head_bytes;
    std::size_t left = size - head_bytes;
    std::size_t n = 0;
    if (!wide(p, left, with_text == 0 ? &r.name : nullptr) || !wide(p, left, nullptr)) return false;
    if (!prefix(p, left, n) || n > left) return false;
    r.date.assign(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    if (!u64(p, left, &r.size) || !wide(p, left, with_text == 3 ? &r.type : nullptr) || !wide(p, left, &r.ext))
        return false;
    if (left < from_bytes) return false;
    p += from_bytes;
    left -= from_bytes;
    // Inode, src, image offset and aux_text are passed over to reach the raw path.
    if (!u64(p, left, nullptr) || !wide(p, left, nullptr) || !u64(p, left, nullptr) || !wide(p, left, nullptr))
        return false;
    return wide(p, left, with_text == 4 ? &r.raw_path : nullptr);
}
