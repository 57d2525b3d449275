/*
 * Builds byte images of log records, journal pages and MFT records in memory, and writes a small
 * volume around a given journal. Fields wider than a byte go through put_le, which stores them low
 * byte first. Page and MFT record builders fill in their content first and apply the update
 * sequence last, because that step moves the final sector tails into the header. The volume writer
 * joins the pieces: a boot sector, three MFT records, and the journal bytes spread over the runs
 * that the third record describes.
 */
#include "journal_builders.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace journal_test {

// Grows the buffer with zeros if the field ends past it, and never shrinks it. Value bits above
// the width are dropped, and the width must not exceed 8 because the shift works on 64 bits. For
// example, 0x1234 at offset 4 with width 2 stores 0x34 at 4 and 0x12 at 5.
void put_le(bytes& b, size_t at, uint64_t value, size_t width) {
    if (b.size() < at + width) b.resize(at + width);
    for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

bytes make_record(uint64_t lsn, uint64_t previous_lsn, uint32_t client_length, uint8_t fill,
                  const bytes& client_prefix) {
    // The fill first covers everything and is then cleared from the 48 header bytes. Operation
    // codes start at offset 48, inside the client data, so they hold the fill unless a prefix or a
    // later put_le sets them.
    bytes r(48 + client_length, fill);
    std::memset(r.data(), 0, 48);
    put_le(r, 0, lsn, 8);
    put_le(r, 8, previous_lsn, 8);
    put_le(r, 24, client_length, 4);
    // Prefix bytes beyond the client length are dropped, so the record size depends on
    // client_length alone.
    for (size_t i = 0; i < client_prefix.size() && 48 + i < r.size(); ++i) r[48 + i] = client_prefix[i];
    return r;
}

// The page must hold at least 4096 bytes, and bytes 40 to 57 are overwritten by the array: the
// number itself, then eight saved tails. Sector 1 moves bytes 510 and 511 to 42 and 43; sector 8
// moves 4094 and 4095 to 56 and 57. Call it once, after all other changes, since a second call
// would save the sequence number as if it were data.
void protect_page(bytes& page, uint16_t usn) {
    put_le(page, 4, 40, 2);
    put_le(page, 6, 9, 2);
    put_le(page, 40, usn, 2);
    for (size_t k = 1; k <= 8; ++k) {
        page[40 + 2 * k] = page[512 * k - 2];
        page[40 + 2 * k + 1] = page[512 * k - 1];
        put_le(page, 512 * k - 2, usn, 2);
    }
}

bytes make_rcrd_page(const page_header_values& h, const bytes& body, uint16_t usn) {
    bytes page(4096, 0);
    std::memcpy(page.data(), "RCRD", 4);
    put_le(page, 8, h.last_lsn, 8);
    put_le(page, 20, h.page_count, 2);
    put_le(page, 22, h.page_position, 2);
    // Zero selects the end of the body, so an empty body gives 64 and a real zero cannot be
    // requested through this field.
    put_le(page, 24, h.next_record_offset ? h.next_record_offset : 64 + body.size(), 2);
    put_le(page, 32, h.last_end_lsn, 8);
    for (size_t i = 0; i < body.size() && 64 + i < page.size(); ++i) page[64 + i] = body[i];
    protect_page(page, usn);
    return page;
}

bytes make_rstr_page(uint16_t usn) {
    bytes page(4096, 0);
    std::memcpy(page.data(), "RSTR", 4);
    put_le(page, 16, 4096, 4);
    put_le(page, 20, 4096, 4);
    put_le(page, 24, 0x30, 2);
    protect_page(page, usn);
    return page;
}

namespace {

// The boot sector written below states the same sizes: 512-byte sectors times 8 per cluster, and
// 2^10 bytes per record. Change them together.
constexpr uint64_t cluster = 4096;
constexpr uint64_t record_size = 1024;

// Protects an MFT record: array at 0x30, three entries for 512-byte sectors.
void protect_mft_record(bytes& rec, uint16_t usn) {
    put_le(rec, 4, 0x30, 2);
    put_le(rec, 6, 3, 2);
    put_le(rec, 0x30, usn, 2);
    // Bytes 510 and 1022 onwards go to 0x32 and 0x34, so the array ends before the first attribute
    // at 0x38.
    for (size_t k = 1; k <= 2; ++k) {
        rec[0x30 + 2 * k] = rec[512 * k - 2];
        rec[0x30 + 2 * k + 1] = rec[512 * k - 1];
        put_le(rec, 512 * k - 2, usn, 2);
    }
}

// The attributes must leave room for the four-byte end marker, so at most 964 bytes fit in the
// record; the copy itself does not check this.
bytes mft_record_with(const bytes& attributes) {
    bytes rec(record_size, 0);
    std::memcpy(rec.data(), "FILE", 4);
    put_le(rec, 0x14, 0x38, 2);                          // first attribute
    put_le(rec, 0x16, 1, 2);                             // in use
    put_le(rec, 0x18, 0x38 + attributes.size() + 8, 4);  // bytes in use
    put_le(rec, 0x1C, record_size, 4);                   // allocated size
    std::memcpy(rec.data() + 0x38, attributes.data(), attributes.size());
    // This type value ends the attribute list; without it a reader would go on into the zeros
    // behind.
    put_le(rec, 0x38 + attributes.size(), 0xFFFFFFFF, 4);
    protect_mft_record(rec, 0x0002);
    return rec;
}

bytes resident_attribute(uint32_t type, size_t value_length) {
    // Rounds the header and value up to a multiple of 8, so the next attribute starts aligned: a
    // value of 0x48 bytes gives 0x60, one of 0x49 gives 0x68.
    const size_t length = (0x18 + value_length + 7) / 8 * 8;
    bytes a(length, 0);
    put_le(a, 0, type, 4);
    put_le(a, 4, length, 4);
    put_le(a, 0x10, value_length, 4);
    put_le(a, 0x14, 0x18, 2);
    return a;
}

// Encodes each run as a header byte (length width in the low half, offset width in the high half),
// the cluster count, and the signed distance from the previous run's start. Eight clusters at 16
// give 11 08 10; one cluster at 10 after that gives 11 01 FA, a distance of -6.
bytes runlist_of(const std::vector<run>& runs) {
    bytes out;
    int64_t previous = 0;
    for (const auto& r : runs) {
        const int64_t delta = static_cast<int64_t>(r.lcn) - previous;
        previous = static_cast<int64_t>(r.lcn);
        size_t off_width = 1;
        // Finds the smallest width whose signed range holds the distance. 200 needs two bytes,
        // because in one byte it would read back as -56.
        while (off_width < 8) {
            const int64_t lo = -(int64_t{1} << (8 * off_width - 1)), hi = (int64_t{1} << (8 * off_width - 1)) - 1;
            if (delta >= lo && delta <= hi) break;
            ++off_width;
        }
        size_t len_width = 1;
        while (len_width < 8 && (r.clusters >> (8 * len_width))) ++len_width;
        out.push_back(static_cast<uint8_t>(len_width | (off_width << 4)));
        for (size_t i = 0; i < len_width; ++i) out.push_back(static_cast<uint8_t>(r.clusters >> (8 * i)));
        for (size_t i = 0; i < off_width; ++i)
            out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(delta) >> (8 * i)));
    }
    // A zero header byte ends the list.
    out.push_back(0);
    return out;
}

}  // namespace

// Places a 0x10 attribute before the non-resident 0x80 one. Runs of 3 and 2 clusters give a last
// VCN of 4 and an allocated size of 20480, independent of data_size.
bytes make_logfile_record(const std::vector<run>& runs, uint64_t data_size) {
    bytes attrs = resident_attribute(0x10, 0x48);
    const bytes runlist = runlist_of(runs);
    const size_t length = (0x40 + runlist.size() + 7) / 8 * 8;
    bytes data(length, 0);
    uint64_t clusters = 0;
    for (const auto& r : runs) clusters += r.clusters;
    put_le(data, 0, 0x80, 4);
    put_le(data, 4, length, 4);
    data[8] = 1;                                         // non-resident
    put_le(data, 0x18, clusters ? clusters - 1 : 0, 8);  // last VCN
    put_le(data, 0x20, 0x40, 2);                         // mapping pairs
    put_le(data, 0x28, clusters * cluster, 8);
    put_le(data, 0x30, data_size, 8);
    put_le(data, 0x38, data_size, 8);
    std::memcpy(data.data() + 0x40, runlist.data(), runlist.size());
    attrs.insert(attrs.end(), data.begin(), data.end());
    return mft_record_with(attrs);
}

// Opening does not empty the file, so bytes before the offset survive. Runs should stay clear of
// the boot sector and the MFT records, because the journal is written last and would replace them.
uint64_t write_ntfs_volume(const std::string& path, uint64_t offset, const ntfs_volume_spec& spec,
                           const bytes& journal) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    auto write_at = [&](uint64_t at, const bytes& b) {
        if (pwrite(fd, b.data(), b.size(), static_cast<off_t>(offset + at)) != static_cast<ssize_t>(b.size()))
            throw std::runtime_error("short write");
    };
    const uint64_t volume_length = spec.volume_clusters * cluster;
    // Fixes the end of the file at the end of the volume; in a new file, everything not written
    // later reads as zeros.
    if (ftruncate(fd, static_cast<off_t>(offset + volume_length)) != 0) throw std::runtime_error("truncate");

    bytes boot(512, 0);
    std::memcpy(boot.data() + 3, "NTFS    ", 8);
    put_le(boot, 0x0B, 512, 2);
    boot[0x0D] = 8;
    // One less than the volume's sectors: 64 clusters give 511.
    put_le(boot, 0x28, spec.volume_clusters * 8 - 1, 8);
    put_le(boot, 0x30, spec.mft_lcn, 8);
    boot[0x40] = 0xF6;  // 2^10-byte records
    boot[0x44] = 1;
    boot[510] = 0x55;
    boot[511] = 0xAA;
    write_at(0, boot);

    const uint64_t mft = spec.mft_lcn * cluster;
    write_at(mft, mft_record_with(resident_attribute(0x10, 0x48)));
    write_at(mft + record_size, mft_record_with(resident_attribute(0x10, 0x48)));
    write_at(mft + 2 * record_size, make_logfile_record(spec.journal_runs, journal.size()));

    uint64_t at = 0;
    for (const auto& r : spec.journal_runs) {
        // Each run takes what fits or what is left: 5000 bytes over two one-cluster runs split
        // into 4096 and 904. Once the journal is used up, further runs get zero bytes, and at
        // never passes its size, so the subtraction cannot wrap.
        const uint64_t n = std::min<uint64_t>(r.clusters * cluster, journal.size() - at);
        write_at(r.lcn * cluster, bytes(journal.begin() + static_cast<std::ptrdiff_t>(at),
                                        journal.begin() + static_cast<std::ptrdiff_t>(at + n)));
        at += n;
    }
    close(fd);
    return volume_length;
}

std::string temp_dir() {
    // mkdtemp writes the generated name into this array, so it must be writable and not a pointer
    // to a literal.
    char tmpl[] = "/tmp/zentrel-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    return tmpl;
}

// A file that cannot be opened gives an empty result, not an error.
bytes read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace journal_test
