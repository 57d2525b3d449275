/*
 * Inflates a raw deflate stream to learn where it ends, feeding it from the window piece by piece
 * and checksumming each output buffer before it is reused.
 */
#include "platform/engines/carver/deflate_end.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

#include "platform/engines/carver/checksums.h"

namespace carver {

deflate_result deflate_end(data_window& w, uint64_t pos, uint64_t limit) {
    deflate_result r;
    z_stream z{};
    // Negative window bits tell zlib to expect no zlib or gzip wrapper.
    if (inflateInit2(&z, -15) != Z_OK) return r;
    constexpr size_t out_size = 256u << 10;
    std::unique_ptr<uint8_t[]> out(new uint8_t[out_size]);
    uint64_t in_at = pos;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (in_at >= limit || w.stopped()) break;
        const uint8_t* p = nullptr;
        size_t n = w.peek(in_at, static_cast<size_t>(std::min<uint64_t>(limit - in_at, 256u << 10)), &p);
        if (!n) break;
        // inflate reads straight from the window's memory, so the inner loop must use up this
        // piece before the next peek.
        z.next_in = const_cast<Bytef*>(p);
        z.avail_in = static_cast<uInt>(n);
        while (z.avail_in && rc != Z_STREAM_END) {
            z.next_out = out.get();
            z.avail_out = static_cast<uInt>(out_size);
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) break;
            size_t produced = out_size - z.avail_out;
            r.crc = crc32_update(r.crc, out.get(), produced);
            r.out_size += produced;
        }
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        // Bytes left in avail_in lie past the stream: with 262144 peeked and 262000 unread, in_at
        // moves by 144.
        in_at += n - z.avail_in;
    }
    inflateEnd(&z);
    if (rc == Z_STREAM_END) r.end = in_at;
    return r;
}

}  // namespace carver
