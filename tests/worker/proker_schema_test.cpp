// The wire form of proker.proto's messages: field numbers and types as both
// programs rely on them, FileName as raw bytes.
#include <gtest/gtest.h>

#include <string>

#include "proker.pb.h"

namespace {

// Messages are serialized by protobuf and compared with literal bytes, so a renumbered or retyped
// field fails here. Each field starts with a tag byte, field number times 8 plus wire type: 0x0a
// is field 1 with a length, 0x28 is field 5 as a varint.
TEST(ProkerSchema, WireBytes) {
    struct wire_case {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    NotifyResultRequest empty_result;
    GetRespRequest drive_only;
    drive_only.set_path("C:");
    drive_only.set_sign(0);
    SetRespRequest pause;
    pause.set_status(0);
    // A negative int32 is sign-extended to 64 bits before it is cut into 7-bit groups, hence nine
    // ff bytes and a final 01.
    SetRespRequest negative;
    negative.set_status(-1);
    // 40001 is 65 + 56 * 128 + 2 * 16384; with the continuation bit on the first two groups that
    // gives c1 b8 02.
    NotifyPortRequest port;
    port.set_port(40001);
    GetRespRequest partition;
    partition.set_device("/dev/sdb");
    partition.set_offset(1048576);
    partition.set_length(1);
    NotifyResultRequest result;
    // The length 2 keeps the NUL in the name; without it the string would end after "a".
    result.set_filename(std::string("a\0", 2));
    result.set_mftparentreference("5");
    result.set_mftreference("6");
    result.set_timestamp("t");
    result.set_realsize("7");

    // Literals holding a NUL need their explicit length. They are split after a hex escape because
    // "\x02C" would be read as one longer escape.
    const wire_case cases[] = {
        {"all fields empty", empty_result.SerializeAsString(), ""},
        {"sign 0 is not written", drive_only.SerializeAsString(),
         std::string("\x0a\x02"
                     "C:",
                     4)},
        {"pause carries no field", pause.SerializeAsString(), ""},
        {"negative status is a ten-byte varint", negative.SerializeAsString(),
         std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11)},
        {"port", port.SerializeAsString(), std::string("\x08\xc1\xb8\x02", 4)},
        {"partition fields 3 to 5", partition.SerializeAsString(),
         std::string("\x1a\x08/dev/sdb\x20\x80\x80\x40\x28\x01", 16)},
        {"result fields 1 to 5", result.SerializeAsString(),
         std::string("\x0a\x02"
                     "a\0"
                     "\x12\x01"
                     "5"
                     "\x1a\x01"
                     "6"
                     "\x22\x01"
                     "t"
                     "\x2a\x01"
                     "7",
                     16)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.what;
}

TEST(ProkerSchema, FileNameAndDeviceTakeAnyBytes) {
    // UTF-16LE of U+6587 U+4EF6 and a lone surrogate: not UTF-8, still accepted.
    const std::string name("\x87\x65\xf6\x4e\x00\xd8", 6);
    NotifyResultRequest sent;
    sent.set_filename(name);
    NotifyResultRequest received;
    ASSERT_TRUE(received.ParseFromString(sent.SerializeAsString()));
    EXPECT_EQ(received.filename(), name);

    GetRespRequest request;
    // The bytes ff and fe can't occur in UTF-8, so this parses only while device is a bytes field.
    request.set_device(std::string("/tmp/\xff\xfe.img"));
    GetRespRequest parsed;
    ASSERT_TRUE(parsed.ParseFromString(request.SerializeAsString()));
    EXPECT_EQ(parsed.device(), request.device());
}

TEST(ProkerSchema, TextFieldsMustBeUtf8) {
    // A reference field with bytes that are not UTF-8 does not parse.
    const std::string wire("\x12\x01\xff", 3);
    // Tag 0x12 is field 2 with a length, and one byte follows as announced, so the framing is
    // right and only the text can be at fault.
    NotifyResultRequest parsed;
    EXPECT_FALSE(parsed.ParseFromString(wire));
}

}  // namespace
