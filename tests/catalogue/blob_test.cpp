/*
 * Pins down the byte form of a file_node and the life of the handles under which blobs of it are
 * kept. The codec tests compare encoded bytes with fixed ones, then decode whole, cut, padded and
 * forged blobs. The arena tests build on that: store encodes a record, writes the new handle into
 * its key and returns it, and load decodes the blob again for as long as the arena has not been
 * cleared. The last test does the same through the free functions, whose blobs go when the shared
 * main catalogue is reset.
 */
#include <gtest/gtest.h>

#include <vector>

#include "main/store/blob_arena.h"
#include "main/store/blob_codec.h"
#include "main/store/catalogues.h"
#include "main/store/file_node.h"
#include "platform/base/utf_convert.h"

namespace {

using bytes = std::vector<uint8_t>;

// A small record whose strings all fit a one-byte prefix, so that its encoding can be written out
// by hand.
file_node sample() {
    file_node r;
    r.name = u"a.txt";
    r.ext = u"txt";
    r.size = 5;
    r.from = 2;
    r.inode = 16;
    r.part = 1;
    return r;
}

// Gives the encoded fields values that differ from one another, so that a swapped or skipped field
// shows. The bytes of size are all different and inode needs its full 64 bits, which reveals a
// wrong byte order or a narrowed integer.
file_node full_record() {
    file_node r;
    r.disk = 3;
    r.part = -1;
    r.name = u"Bericht \u00fc.docx";
    r.path = u"//2. Deleted/Users/a/";
    r.raw_path = u"C:\\Users\\a\\Bericht.docx";
    r.date = "2023-05-01 00:00:01";
    r.size = 0x123456789ABCDEFull;
    r.type = u"Word";
    r.ext = u"docx";
    r.from = 4;
    r.inode = ~uint64_t{1};
    r.src = u"/mnt/c/x";
    r.img_offset = 77;
    r.aux_text = u"2. Deleted";
    return r;
}

TEST(BlobCodec, KnownRecordEncodesToTheFixedBytes) {
    file_node r = sample();
    r.key = 0x1000;
    bytes out;
    ASSERT_TRUE(encode_file_node(r, out));
    // Integers are little-endian: key 0x1000 gives 00 10 00 00, and part fills bytes 8 to 11.
    // Strings are a count of UTF-16 units followed by the units, so the name is 05 and ten bytes.
    // An empty string is a single 00.
    bytes want = {0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 'a',  0,    '.',
                  0,    't',  0,    'x',  0,    't',  0,    0x00, 0x00, 0x05, 0,    0,    0,    0,    0,    0,
                  0,    0x00, 0x03, 't',  0,    'x',  0,    't',  0,    0x02, 0,    0,    0,    0x10, 0,    0,
                  0,    0,    0,    0,    0,    0x00, 0,    0,    0,    0,    0,    0,    0,    0,    0x00, 0x00};
    EXPECT_EQ(out, want);
    EXPECT_EQ(out.size(), 64u);

    bytes empty;
    ASSERT_TRUE(encode_file_node(file_node{}, empty));
    // Eight empty strings take one prefix byte each and the integers take 40, which makes 48. The
    // sample adds 10 bytes of name and 6 of extension to reach 64.
    EXPECT_EQ(empty.size(), 48u);
}

TEST(BlobCodec, SizePrefixForms) {
    struct row {
        std::size_t n;
        bytes want;
    };
    // Below 128 the count is one byte. Up to 0x3FFF it is two, high byte first with the top bit
    // set: 200 gives 80 C8. Beyond that it is four, with the upper half high byte first and the
    // lower half low byte first: 0x123456 gives C0 12 56 34.
    const row rows[] = {{0, {0x00}},
                        {127, {0x7F}},
                        {128, {0x80, 0x80}},
                        {200, {0x80, 0xC8}},
                        {0x3FFF, {0xBF, 0xFF}},
                        {0x4000, {0xC0, 0x00, 0x00, 0x40}},
                        {0x123456, {0xC0, 0x12, 0x56, 0x34}},
                        {0x3FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}}};
    for (const row& r : rows) {
        bytes out;
        EXPECT_TRUE(write_size_prefix(out, r.n));
        EXPECT_EQ(out, r.want) << r.n;
    }
    bytes out;
    // Four bytes leave 30 bits for the count, so 0x40000000 is the first value refused, and a
    // refusal appends nothing.
    EXPECT_FALSE(write_size_prefix(out, 0x40000000));
    EXPECT_TRUE(out.empty());
}

TEST(BlobCodec, LongNamesCarryTheirPrefixAndComeBack) {
    for (auto [units, prefix] : {std::pair<std::size_t, bytes>{200, {0x80, 0xC8}},
                                 std::pair<std::size_t, bytes>{0x4000, {0xC0, 0x00, 0x00, 0x40}}}) {
        file_node r;
        r.name.assign(units, u'\u4e2d');
        bytes out;
        ASSERT_TRUE(encode_file_node(r, out));
        // The name's prefix follows 12 bytes of integers. It counts units, not bytes: 200 units
        // give 80 C8, where their 400 bytes would give 81 90.
        EXPECT_EQ(bytes(out.begin() + 12, out.begin() + 12 + static_cast<long>(prefix.size())), prefix);
        file_node back;
        EXPECT_TRUE(decode_file_node(out.data(), out.size(), back));
        EXPECT_EQ(back.name, r.name);
    }
}

TEST(BlobCodec, CutOrPaddedBlobsFailCleanly) {
    file_node r = full_record();
    bytes full;
    ASSERT_TRUE(encode_file_node(r, full));
    for (std::size_t n = 0; n < full.size(); ++n) {
        file_node back;
        // A stale value shows that decoding empties the record even when the blob ends before the
        // name.
        back.name = u"stale";
        EXPECT_FALSE(decode_file_node(full.data(), n, back)) << n;
        EXPECT_TRUE(back.raw_path.empty());  // last field is never reached
        if (n < 12) {
            EXPECT_TRUE(back.name.empty());
        }
    }
    // Cut inside the path: what came before is kept, the rest is empty.
    file_node part;
    // The 12 bytes of integers, one prefix byte each for name and path, and 28 bytes of name leave
    // 3 bytes of path: one unit and a half. A string that is not whole is dropped, not shortened.
    decode_file_node(full.data(), 12 + 2 + 2 * r.name.size() + 3, part);
    EXPECT_EQ(part.name, r.name);
    EXPECT_TRUE(part.path.empty());
    EXPECT_EQ(part.size, 0u);

    bytes padded = full;
    padded.push_back(0);
    file_node back;
    // One byte too many makes the result false, though the fields have been filled in by then. A
    // false result therefore does not mean an empty record.
    EXPECT_FALSE(decode_file_node(padded.data(), padded.size(), back));
    EXPECT_EQ(back.raw_path, r.raw_path);

    // A forged count far beyond the bytes present asks for no memory.
    bytes forged = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0};
    // The prefix FF FF FF FF claims 0x3FFFFFFF units while only two bytes follow.
    EXPECT_FALSE(decode_file_node(forged.data(), forged.size(), back));
}

TEST(BlobArena, StoredRecordsComeBackWithTheirHandle) {
    blob_arena arena;
    file_node r = full_record();
    // These three fields are not part of the blob; they are set here so that their loss shows
    // after the load.
    r.folder = true;
    r.checked = true;
    r.realname = u"plain";
    uint32_t h1 = arena.store(r);
    ASSERT_NE(h1, 0u);
    EXPECT_EQ(static_cast<uint32_t>(r.key), h1);
    file_node copy = r;
    // The copy still carries h1 as its key, and storing it must replace that with a handle of its
    // own.
    uint32_t h2 = arena.store(copy);
    ASSERT_NE(h2, h1);

    bytes b1, b2;
    ASSERT_TRUE(arena.bytes(h1, b1));
    ASSERT_TRUE(arena.bytes(h2, b2));
    // The key is the first four bytes of a blob, so two stores of one record differ there and
    // nowhere else.
    EXPECT_NE(bytes(b1.begin(), b1.begin() + 4), bytes(b2.begin(), b2.begin() + 4));
    EXPECT_EQ(bytes(b1.begin() + 4, b1.end()), bytes(b2.begin() + 4, b2.end()));
    bytes direct;
    ASSERT_TRUE(encode_file_node(r, direct));
    EXPECT_EQ(b1, direct);  // packed to the exact encoded length

    file_node back;
    EXPECT_TRUE(arena.load(h1, back));
    file_node want = r;
    want.folder = false;
    want.checked = false;
    want.realname.clear();
    EXPECT_EQ(back, want);
    EXPECT_EQ(arena.size(), 2u);
    EXPECT_EQ(arena.handle_at(1), h2);
}

TEST(BlobArena, HandlesFromBeforeAClearOrOfTheWrongKindNameNothing) {
    blob_arena arena;
    std::vector<uint32_t> old;
    for (int i = 0; i < 100; ++i) {
        file_node r = sample();
        old.push_back(arena.store(r));
    }
    arena.clear();
    file_node r = sample();
    uint32_t fresh = arena.store(r);
    for (uint32_t h : old) {
        // Clearing must not start the handles over, or an old one would silently name a new
        // record.
        EXPECT_NE(h, fresh);
        file_node back;
        back.name = u"x";
        EXPECT_FALSE(arena.load(h, back));
        EXPECT_TRUE(back.name.empty());
        EXPECT_FALSE(arena.contains(h));
    }
    file_node back;
    EXPECT_TRUE(arena.load(fresh, back));
    // Zero, a handle not yet given out and a good handle with a high bit added must all be
    // refused.
    for (uint32_t bad : {0u, fresh | (1u << 30), fresh + 1, 0x80000000u | fresh, 0xFFFFFFFFu})
        EXPECT_FALSE(arena.load(bad, back)) << bad;
}

TEST(BlobArena, BlobsSpanManyChunks) {
    blob_arena arena;
    file_node r;
    r.path.assign(300000, u'p');  // about 600 KB, so a chunk holds 27
    std::vector<uint32_t> handles;
    for (int i = 0; i < 60; ++i) {
        // The size serves as a marker that tells the 60 otherwise equal records apart. At 27 to a
        // chunk they need three chunks.
        r.size = static_cast<uint64_t>(i);
        handles.push_back(arena.store(r));
    }
    for (int i = 0; i < 60; ++i) {
        file_node back;
        ASSERT_TRUE(arena.load(handles[static_cast<std::size_t>(i)], back));
        EXPECT_EQ(back.size, static_cast<uint64_t>(i));
        EXPECT_EQ(back.path.size(), 300000u);
    }
    file_node huge;
    // The text alone fills a whole chunk, so with its prefix and the other fields the blob cannot
    // fit in one.
    huge.name.assign(blob_arena::chunk_bytes / 2, u'n');  // 16 MiB of text: refused
    EXPECT_EQ(arena.store(huge), 0u);
    EXPECT_EQ(huge.key, 0);
}

TEST(Catalogues, BothExistWithTheirBlobFunctions) {
    EXPECT_EQ(main_catalogue().name(), "main");
    EXPECT_EQ(sub_catalogue().name(), "sub");
    file_node r = sample();
    uint32_t h = file_node_to_blob(r);
    ASSERT_NE(h, 0u);
    file_node back;
    EXPECT_TRUE(file_node_from_blob(h, back));
    EXPECT_EQ(back.key, static_cast<int32_t>(h));
    // Resetting the catalogue also ends the handles that file_node_to_blob gave out.
    main_catalogue().reset();
    EXPECT_FALSE(file_node_from_blob(h, back));
}

}  // namespace
