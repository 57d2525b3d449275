// ASF (wmv, wma): the header object, the data object and the index objects
// after it each carry their size; the file ends after the last of them. A
// video stream in the header makes it wmv, audio alone wma.
#include <algorithm>
#include <cstring>

#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_asf = 64ull << 30;
// The order matters: check sets out.kind to 0 or 1 as an index into this array.
constexpr kind_info kinds[] = {{"wmv", "wmv", 5}, {"wma", "wma", 5}};
constexpr char header_guid[] = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
constexpr char data_guid[] = "\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
constexpr char simple_index_guid[] = "\x90\x08\x00\x33\xB1\xE5\xCF\x11\x89\xF4\x00\xA0\xC9\x03\x49\xCB";
constexpr char index_guid[] = "\xD3\x29\xE2\xD6\xDA\x35\xD1\x11\x90\x34\x00\xA0\xC9\x03\x49\xBE";
constexpr char media_index_guid[] = "\xF8\x03\xB1\xFE\xAD\x12\x64\x4C\x84\x0F\x2A\x1D\x2F\x7A\xD4\x8C";
constexpr char stream_props_guid[] = "\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65";
constexpr char file_props_guid[] = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65";
constexpr char video_guid[] = "\xC0\xEF\x19\xBC\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B";
// The length is given because the GUID contains zero bytes, at which a string_view built from the
// bare pointer would end.
constexpr signature sigs[] = {{0, std::string_view(header_guid, 16)}};

constexpr uint64_t guid_size = 16;

// Every object opens with its GUID and its size, header included.
namespace object {
constexpr uint64_t size = 16;
constexpr uint64_t header_size = 24;
}  // namespace object

namespace header_object {
constexpr uint64_t object_count = 24;
constexpr uint64_t reserved2 = 29;  // always 2
constexpr uint64_t header_size = 30;
}  // namespace header_object

namespace stream_properties {
constexpr uint64_t stream_type = 24;
}  // namespace stream_properties

namespace file_properties {
constexpr uint64_t min_data_packet_size = 92;
constexpr uint64_t max_data_packet_size = 96;
constexpr uint64_t size = 104;
}  // namespace file_properties

namespace data_object {
constexpr uint64_t header_size = 50;  // the packets follow
}  // namespace data_object

// Needs 16 readable bytes at p. The fixed length carries the comparison past zero bytes inside a
// GUID.
bool same(const uint8_t* p, const char* guid) { return std::memcmp(p, guid, guid_size) == 0; }

// Walks the header's child objects, then the data object, then any index objects, adding up sizes
// to find the end. Damage in the header or data object rejects the candidate, while an index
// object that does not fit merely ends the file before it.
bool check(data_window& w, uint64_t start, found_file& out) {
    const uint64_t limit = std::min(w.limit(), start + max_asf);
    const uint8_t* h = w.span(start, header_object::header_size);
    if (!h) return false;
    uint64_t hsize = load_le64(h + object::size);
    uint32_t count = load_le32(h + header_object::object_count);
    // The caps on size and count keep the walk over a false header short.
    if (hsize < header_object::header_size || hsize > (16u << 20) || count == 0 || count > 1000 ||
        h[header_object::reserved2] != 2)
        return false;
    bool video = false;
    // Stays 0 unless the file properties give a fixed packet size, and then the packet comparison
    // below is skipped.
    uint32_t packet_size = 0;
    uint64_t pos = start + header_object::header_size, hend = start + hsize;
    for (uint32_t i = 0; i < count; ++i) {
        // The span reaches past the 24-byte object header to take in the stream type, which is
        // only looked at for stream properties.
        const uint8_t* o = w.span(pos, stream_properties::stream_type + guid_size);
        if (!o) return false;
        uint64_t sz = load_le64(o + object::size);
        if (sz < object::header_size || pos + sz > hend) return false;
        if (same(o, stream_props_guid) && same(o + stream_properties::stream_type, video_guid)) video = true;
        if (same(o, file_props_guid) && sz >= file_properties::size) {
            // This call may replace the bytes behind o, so o is not used after it; sz was copied
            // out before.
            const uint8_t* fp = w.span(pos, file_properties::size);
            if (!fp) return false;
            uint32_t min_packet = load_le32(fp + file_properties::min_data_packet_size),
                     max_packet = load_le32(fp + file_properties::max_data_packet_size);
            // Packets lie at a regular stride only when the smallest and largest sizes agree.
            if (min_packet == max_packet) packet_size = min_packet;
        }
        pos += sz;
    }
    // The children must fill the header exactly: two of 104 and 114 bytes need an hsize of 30 +
    // 104 + 114 = 248.
    if (pos != hend) return false;
    const uint8_t* d = w.span(pos, object::header_size);
    if (!d || !same(d, data_guid)) return false;
    uint64_t dsize = load_le64(d + object::size);
    if (dsize < data_object::header_size || pos + dsize > limit) return false;
    // Fixed-size data packets all open alike; a tail of foreign data does not.
    if (packet_size >= 16) {
        // Only whole packets count: a dsize of 32050 with 3200-byte packets gives 10, and packets
        // 1 to 9 are compared with packet 0.
        uint64_t packets = (dsize - data_object::header_size) / packet_size;
        const uint8_t* first = w.span(pos + data_object::header_size, 1);
        if (!first) return false;
        uint8_t lead = *first;
        // One byte is read per packet, and packets from number 4194304 on are not compared, which
        // bounds the work on huge files.
        for (uint64_t i = 1; i < packets && i < (1u << 22); ++i) {
            // A stop request is looked for every 1024 packets and rejects the file, as its data is
            // not yet proven.
            if ((i & 1023) == 0 && w.stopped()) return false;
            auto b = w.u8(pos + data_object::header_size + i * packet_size);
            if (!b || *b != lead) return false;
        }
    }
    pos += dsize;
    // Index objects are optional, so the first thing that is not one ends the file without
    // rejecting it. At most 64 are taken.
    for (int k = 0; k < 64; ++k) {
        const uint8_t* x = w.span(pos, object::header_size);
        if (!x || !(same(x, simple_index_guid) || same(x, index_guid) || same(x, media_index_guid))) break;
        uint64_t sz = load_le64(x + object::size);
        if (sz < object::header_size || pos + sz > limit) break;
        pos += sz;
    }
    out.size = pos - start;
    out.kind = video ? 0 : 1;
    return true;
}

}  // namespace

extern const format_def asf{"asf", kinds, sigs, check};

}  // namespace carver::formats
