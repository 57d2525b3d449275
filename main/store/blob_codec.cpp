/*
 * Packs a record into the blob layout and unpacks it again. Encoding first adds up the exact size,
 * grows the output once and then writes without bounds checks; decoding checks the bytes left
 * before each read. The field order in encode_file_node and decode_file_node is the format itself,
 * so both have to change together, along with any code that walks the blobs by position.
 */
#include "main/store/blob_codec.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "platform/base/byte_reader.h"

namespace {

constexpr std::size_t unit_bytes = 2;  // a UTF-16 code unit of a text

// Must agree with writer::prefix, or the space sized beforehand would not fit what is written.
std::size_t prefix_size(std::size_t n) { return n < 0x80 ? 1 : n < 0x4000 ? 2 : 4; }

// Writes into space the caller has sized with encoded_size.
class writer {
public:
    explicit writer(uint8_t* p) : p_(p) {}

    template <typename T>
    void integer(T value) {
        // Unsigned, so that shifting a negative value brings in no sign bits.
        auto v = static_cast<std::make_unsigned_t<T>>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) *p_++ = static_cast<uint8_t>(v >> (8 * i));
    }

    // The top bits of the first byte tell the length: 0 for one byte, 10 for two, 11 for four. A
    // count of 200 becomes 0x80 0xC8. The count must not exceed max_prefixed_count, since larger
    // ones would run into the marker bits.
    void prefix(std::size_t n) {
        if (n < 0x80) {
            *p_++ = static_cast<uint8_t>(n);
        } else if (n < 0x4000) {
            *p_++ = static_cast<uint8_t>((n >> 8) | 0x80);
            *p_++ = static_cast<uint8_t>(n & 0xFF);
        } else {
            *p_++ = static_cast<uint8_t>((n >> 24) | 0xC0);
            *p_++ = static_cast<uint8_t>((n >> 16) & 0xFF);
            // The four-byte form is mixed: the upper half goes high byte first, the lower half low
            // byte first. 0x14000 is written as C0 01 00 40.
            integer(static_cast<uint16_t>(n & 0xFFFF));
        }
    }

    // The prefix counts code units, not bytes.
    void wide(const std::u16string& s) {
        prefix(s.size());
        for (char16_t c : s) integer(static_cast<uint16_t>(c));
    }

    void narrow(const std::string& s) {
        prefix(s.size());
        std::memcpy(p_, s.data(), s.size());
        p_ += s.size();
    }

private:
    uint8_t* p_;
};

std::size_t wide_size(const std::u16string& s) { return prefix_size(s.size()) + unit_bytes * s.size(); }

// Bounds-checked reader over one blob.
class reader {
public:
    reader(const uint8_t* data, std::size_t size) : p_(data), left_(size) {}

    bool done() const { return left_ == 0; }

    bool byte(uint8_t& b) {
        if (left_ < 1) return false;
        b = *p_++;
        --left_;
        return true;
    }

    // On a short blob neither value nor the position changes.
    template <typename T>
    bool integer(T& value) {
        if (left_ < sizeof(T)) return false;
        std::make_unsigned_t<T> v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::make_unsigned_t<T>>(p_[i]) << (8 * i);
        value = static_cast<T>(v);
        p_ += sizeof(T);
        left_ -= sizeof(T);
        return true;
    }

    // Reverses writer::prefix: 0x80 0xC8 gives 0 << 8 | 200, which is 200. A failure may already
    // have consumed bytes, so the caller has to stop there.
    bool size_prefix(std::size_t& n) {
        uint8_t b0 = 0;
        if (!byte(b0)) return false;
        if (b0 < 0x80) {
            n = b0;
            return true;
        }
        uint8_t b1 = 0;
        if (!byte(b1)) return false;
        if ((b0 & 0x40) == 0) {
            n = (static_cast<std::size_t>(b0 & 0x3F) << 8) | b1;
            return true;
        }
        uint16_t low = 0;
        if (!integer(low)) return false;
        n = (static_cast<std::size_t>(b0 & 0x3F) << 24) | (static_cast<std::size_t>(b1) << 16) | low;
        return true;
    }

    // The count is checked against the bytes left before anything is
    // allocated, so a forged prefix cannot ask for gigabytes.
    bool wide(std::u16string& s) {
        std::size_t n = 0;
        // Dividing rounds down, so an odd byte at the end does not count as a unit: with 5 bytes
        // left, at most 2 units pass.
        if (!size_prefix(n) || n > left_ / unit_bytes) return false;
        s.resize(n);
        for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char16_t>(base::load_le16(p_ + unit_bytes * i));
        p_ += unit_bytes * n;
        left_ -= unit_bytes * n;
        return true;
    }

    bool narrow(std::string& s) {
        std::size_t n = 0;
        if (!size_prefix(n) || n > left_) return false;
        s.assign(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        left_ -= n;
        return true;
    }

private:
    const uint8_t* p_;
    std::size_t left_;
};

}  // namespace

bool write_size_prefix(std::vector<uint8_t>& out, std::size_t n) {
    if (n > max_prefixed_count) return false;
    std::size_t at = out.size();
    out.resize(at + prefix_size(n));
    writer(out.data() + at).prefix(n);
    return true;
}

bool encode_file_node(const file_node& r, std::vector<uint8_t>& out) {
    const std::u16string* texts[] = {&r.name, &r.path, &r.type, &r.ext, &r.src, &r.aux_text, &r.raw_path};
    // This sum has to cover exactly the fields written below.
    std::size_t total = sizeof r.key + sizeof r.disk + sizeof r.part + sizeof r.size + sizeof r.from + sizeof r.inode +
                        sizeof r.img_offset + prefix_size(r.date.size()) + r.date.size();
    for (const std::u16string* s : texts) {
        if (s->size() > max_prefixed_count) return false;
        total += wide_size(*s);
    }
    // The last check that can refuse the record comes before out grows, which keeps out unchanged
    // on failure.
    if (r.date.size() > max_prefixed_count) return false;
    std::size_t at = out.size();
    out.resize(at + total);
    // The pointer is taken after the resize, which may move the buffer.
    writer w(out.data() + at);
    w.integer(r.key);
    w.integer(r.disk);
    w.integer(r.part);
    w.wide(r.name);
    w.wide(r.path);
    w.narrow(r.date);
    w.integer(r.size);
    w.wide(r.type);
    w.wide(r.ext);
    w.integer(r.from);
    w.integer(r.inode);
    w.wide(r.src);
    w.integer(r.img_offset);
    w.wide(r.aux_text);
    w.wide(r.raw_path);
    return true;
}

bool decode_file_node(const uint8_t* data, std::size_t size, file_node& r) {
    r = file_node{};
    reader in(data, size);
    // The && chain reads in layout order and stops at the first field that fails.
    bool ok = in.integer(r.key) && in.integer(r.disk) && in.integer(r.part) && in.wide(r.name) && in.wide(r.path) &&
              in.narrow(r.date) && in.integer(r.size) && in.wide(r.type) && in.wide(r.ext) && in.integer(r.from) &&
              in.integer(r.inode) && in.wide(r.src) && in.integer(r.img_offset) && in.wide(r.aux_text) &&
              in.wide(r.raw_path);
    // Leftover bytes make the blob invalid even when every field was read.
    return ok && in.done();
}
