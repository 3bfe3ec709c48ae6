// Golden bytes of the cloud frames and round trips of every payload layout.
#include "cloud/ct_wire.h"

#include <gtest/gtest.h>

#include "support/cm_buffer.h"

namespace {

using ctwire::Bytes;

// Takes ints so that byte values and character literals can be mixed without narrowing errors;
// each keeps its low eight bits.
Bytes Hex(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

TEST(CloudWireChecksum, SumPlusChecksumIsZero) {
    struct Case {
        Bytes bytes;
        std::uint32_t expected;
    };
    // The checksum is the byte sum negated modulo 2^32: FF FF sums to 0x1FE, and 2 + 5 = 7 gives
    // 0xFFFFFFF9. No bytes give 0.
    const Case cases[] = {
        {{}, 0},
        {Hex({0x01}), 0xFFFFFFFFu},
        {Hex({0xFF, 0xFF}), 0u - 0x1FEu},
        {Hex({0x02, 0x00, 0x05, 0x00}), 0xFFFFFFF9u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ctwire::Checksum(c.bytes), c.expected);
        // Starts from the checksum and adds the bytes, so the unsigned sum wraps round to 0. A
        // receiver can check a block the same way.
        std::uint32_t sum = ctwire::Checksum(c.bytes);
        for (auto b : c.bytes) sum += b;
        EXPECT_EQ(sum, 0u);
    }
}

TEST(CloudWireRequest, GoldenFrames) {
    struct Case {
        const char* name;
        std::uint32_t sequence, kind;
        Bytes payload;
        Bytes expected;
    };
    // After the marker come sequence, kind, payload length, payload checksum and header checksum,
    // four bytes each, 24 in all. In the second frame the payload sums to 7, hence F9 FF FF FF.
    // The 20 bytes before the header checksum sum to 0x81B, hence E5 F7 FF FF; the payload
    // checksum's own bytes are part of that sum.
    const Case cases[] = {
        {"keep-alive, sequence 0", 0, ctwire::kKeepAlive, {},
         Hex({0xFF, 0xAA, 0xAA, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAE, 0xFC, 0xFF, 0xFF})},
        {"firmware list, sequence 7, type 2 hw 5", 7, ctwire::kFirmwareList, Hex({0x02, 0x00, 0x05, 0x00}),
         Hex({0xFF, 0xAA, 0xAA, 0xFF, 0x07, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x00, 0x00, 0x04, 0x00,
              0x00, 0x00, 0xF9, 0xFF, 0xFF, 0xFF, 0xE5, 0xF7, 0xFF, 0xFF, 0x02, 0x00, 0x05, 0x00})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ctwire::EncodeRequestFrame(c.sequence, c.kind, c.payload), c.expected) << c.name;
        // BuildHeader produces the header alone, so it is compared with the first 24 bytes of the
        // full frame. The two ways of building a request have to agree.
        CMBuffer buffer;
        ASSERT_EQ(ctwire::BuildHeader(c.sequence, c.kind, c.payload.data(),
                                      static_cast<std::uint32_t>(c.payload.size()), buffer),
                  1);
        EXPECT_EQ(Bytes(buffer.data, buffer.data + buffer.length),
                  Bytes(c.expected.begin(), c.expected.begin() + ctwire::request::kHeaderSize))
            << c.name;
    }
}

TEST(CloudWireRequest, PayloadPointerWithZeroLengthHasNoChecksum) {
    // These bytes sum to 10 and would give 0xFFFFFFF6 if they were read. The length decides
    // whether there is a payload, not the pointer.
    const std::uint8_t payload[4] = {1, 2, 3, 4};
    CMBuffer buffer;
    ctwire::BuildHeader(3, ctwire::kUserList, payload, 0, buffer);
    ASSERT_EQ(buffer.length, ctwire::request::kHeaderSize);
    EXPECT_EQ(ctwire::GetU32(buffer.data + ctwire::request::kPayloadChecksumAt), 0u);
    EXPECT_EQ(ctwire::GetU32(buffer.data + ctwire::request::kPayloadLengthAt), 0u);
}

TEST(CloudWireRequest, DecodeChecksMarkerAndChecksum) {
    Bytes frame = ctwire::EncodeRequestFrame(9, ctwire::kDeviceDetail, Hex({6, 0}));
    // Only a pointer is passed, so the caller must already hold a complete header. The payload
    // checksum is handed back for the caller to compare once the payload has arrived.
    auto h = ctwire::DecodeRequestHeader(frame.data());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->sequence, 9u);
    EXPECT_EQ(h->kind, 100u);
    EXPECT_EQ(h->payloadLength, 2u);
    EXPECT_EQ(h->payloadChecksum, ctwire::Checksum(Hex({6, 0})));

    Bytes badMarker = frame;
    badMarker[1] = 0xAB;
    EXPECT_FALSE(ctwire::DecodeRequestHeader(badMarker.data()));
    Bytes badSum = frame;
    // Turns sequence 9 into 8 and leaves the marker intact, so only the checksum can refuse this
    // header.
    badSum[4] ^= 1;
    EXPECT_FALSE(ctwire::DecodeRequestHeader(badSum.data()));
}

TEST(CloudWireResponse, GoldenLoginHeader) {
    const Bytes expected = Hex({0xFF, 0xAA, 0xAA, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0,
                                0,    0,    0,    0,    0, 0, 0, 0, 0xA4, 0xFC, 0xFF, 0xFF});
    // A response header is four bytes longer than a request header: tag and result stand before
    // the kind, where a request has only its sequence. A null payload with length 0 gives a
    // payload checksum of 0.
    const auto h = ctwire::EncodeResponseHeader(0, 0, ctwire::kLogin, nullptr, 0);
    EXPECT_EQ(Bytes(h.begin(), h.end()), expected);
    // Checking and decoding are separate calls for responses. DecodeResponseHeader returns plain
    // fields and no failure, so the checksum has to be tested first.
    EXPECT_TRUE(ctwire::ResponseHeaderChecksumOk(expected.data()));
    const auto d = ctwire::DecodeResponseHeader(expected.data());
    EXPECT_EQ(d.kind, 10u);
    EXPECT_EQ(d.payloadLength, 0u);
}

TEST(CloudWireResponse, HeaderFieldsRoundTrip) {
    const Bytes payload = Hex({1, 2, 3});
    // The tag has four different bytes and its top bit set, so a swapped or shortened field would
    // not survive the round trip.
    const Bytes frame = ctwire::EncodeResponseFrame(0xDEADBEEF, 7, ctwire::kFirmwareText, payload);
    ASSERT_EQ(frame.size(), ctwire::response::kHeaderSize + 3);
    const auto h = ctwire::DecodeResponseHeader(frame.data());
    EXPECT_EQ(h.tag, 0xDEADBEEFu);
    EXPECT_EQ(h.result, 7u);
    EXPECT_EQ(h.kind, 310u);
    EXPECT_EQ(h.payloadLength, 3u);
    EXPECT_EQ(h.payloadChecksum, ctwire::Checksum(payload));
}

TEST(CloudWireLogin, LayoutAndLimits) {
    ctwire::LoginRequest r{0, u"guest", u"570918"};
    auto p = ctwire::EncodeLogin(r);
    ASSERT_TRUE(p);
    // 2 bytes of login kind and two 66-byte text fields. The account starts at 2 and the password
    // at 68.
    EXPECT_EQ(p->size(), 134u);
    EXPECT_EQ((*p)[2], 'g');
    EXPECT_EQ((*p)[3], 0);
    EXPECT_EQ((*p)[68], '5');
    EXPECT_EQ((*p)[68 + 12], 0);  // terminator after six characters
    auto back = ctwire::DecodeLogin(*p);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->account, u"guest");
    EXPECT_EQ(back->password, u"570918");

    // 32 characters are the limit: they take 64 of the 66 bytes, and the terminator takes the last
    // two.
    const std::u16string full(32, u'x');
    auto fits = ctwire::EncodeLogin({0, full, full});
    ASSERT_TRUE(fits);
    EXPECT_EQ((*fits)[2 + 64], 0);  // the terminator still fits in the field
    EXPECT_EQ(ctwire::DecodeLogin(*fits)->account, full);

    // One character more is refused rather than cut, since a shortened account or password would
    // be a different one. Each field is tried alone, so both limits are checked.
    EXPECT_FALSE(ctwire::EncodeLogin({0, full + u"y", u"p"}));
    EXPECT_FALSE(ctwire::EncodeLogin({0, u"a", full + u"y"}));
}

// Request payloads written out from their layouts: the service decodes
// them with the same code that builds them, so only these bytes show a
// field moved on both sides.
TEST(CloudWireRequest, PayloadVectors) {
    // Builds the text field without PutText, so that an error there can't appear on both sides of
    // the comparison.
    const auto field = [](const char* text) {
        Bytes f(66, 0);
        for (size_t i = 0; text[i]; ++i) f[2 * i] = static_cast<std::uint8_t>(text[i]);
        return f;
    };
    Bytes login = {0x03, 0x00};  // loginKind 3
    const Bytes account = field("guest"), password = field("570918");
    login.insert(login.end(), account.begin(), account.end());    // offset 2
    login.insert(login.end(), password.begin(), password.end());  // offset 68
    const auto encoded = ctwire::EncodeLogin({3, u"guest", u"570918"});
    ASSERT_TRUE(encoded);
    EXPECT_EQ(Bytes(encoded->begin(), encoded->end()), login);

    // 2052 is 0x0804 and goes out as 04 08, behind the 32-bit id, also low byte first.
    const auto text = ctwire::EncodeFirmwareTextRequest(0x01020304, 2052);
    EXPECT_EQ(Bytes(text.begin(), text.end()), Hex({0x04, 0x03, 0x02, 0x01, 0x04, 0x08}));
    const auto list = ctwire::EncodeFirmwareListRequest(0x0102, 0x0FFF);
    EXPECT_EQ(Bytes(list.begin(), list.end()), Hex({0x02, 0x01, 0xFF, 0x0F}));
}

TEST(CloudWirePackageRequest, NineteenBytesNoPadding) {
    ctwire::PackageRequest r;
    r.deviceType = 0x0102;
    r.hardwareVersion = 0x0304;
    // Twelve different bytes, A0 to AB, so a reordered or shortened uid shows. With two 16-bit
    // fields before it and three version bytes after it, the total is 2 + 2 + 12 + 3 = 19.
    for (std::size_t i = 0; i < r.deviceUid.size(); ++i) r.deviceUid[i] = static_cast<std::uint8_t>(0xA0 + i);
    r.major = 1;
    r.minor = 2;
    r.patch = 3;
    const auto p = ctwire::EncodePackageRequest(r);
    const Bytes expected = Hex({0x02, 0x01, 0x04, 0x03, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,
                                0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 1,    2,    3});
    EXPECT_EQ(Bytes(p.begin(), p.end()), expected);
    const auto back = ctwire::DecodePackageRequest(p);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->deviceUid, r.deviceUid);
    EXPECT_EQ(back->patch, 3);
}

TEST(CloudWireText, FieldsAreCutAndTerminated) {
    std::uint8_t field[8];
    // Eight bytes hold four code units. One is kept for the terminator, so "abcdef" is cut to
    // "abc".
    ctwire::PutText(field, sizeof field, u"abcdef");
    EXPECT_EQ(Bytes(field, field + 8), Hex({'a', 0, 'b', 0, 'c', 0, 0, 0}));
    EXPECT_EQ(ctwire::GetText(field, sizeof field), u"abc");
    // GetText has to stop at the field's end when there is no zero, and it still returns both
    // characters.
    const std::uint8_t unterminated[4] = {'x', 0, 'y', 0};
    EXPECT_EQ(ctwire::GetText(unterminated, sizeof unterminated), u"xy");
}

TEST(CloudWireText, Utf8RoundTrip) {
    // The last string holds a character outside the basic plane: four bytes in UTF-8 and a
    // surrogate pair in UTF-16, so both conversions must treat the pair as one character.
    const std::string cases[] = {"", "guest", "固件说明", "emoji \xF0\x9F\x98\x80"};
    for (const auto& s : cases) EXPECT_EQ(ctwire::ToUtf8(ctwire::FromUtf8(s)), s);
    // Bad input is replaced, not refused. FF can never occur in UTF-8 and becomes one U+FFFD; E4
    // B8 is a three-byte sequence missing its last byte and gives one U+FFFD for each byte
    // present.
    EXPECT_EQ(ctwire::FromUtf8("a\xFF"), u"a\uFFFD");
    EXPECT_EQ(ctwire::FromUtf8("\xE4\xB8"), u"\uFFFD\uFFFD");
}

TEST(CloudWireEntries, FirmwareEntryLayout) {
    ctwire::FirmwareEntry e{0x11223344, 1, 2, 3, 1, 1000, 20, u"2024-05-01"};
    const Bytes list = ctwire::EncodeFirmwareList(std::span(&e, 1));
    // The 16-bit count and one entry of 80 bytes. The offsets below are written as 2 + n, with n
    // counted from the start of the entry.
    ASSERT_EQ(list.size(), 2u + 80u);
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list[1], 0);
    EXPECT_EQ(list[2], 0x44);
    // Byte 7 holds the fifth value of the initializer, right behind the id and the three version
    // bytes. The date starts at byte 16, which leaves it 64 bytes.
    EXPECT_EQ(list[2 + 7], 1);
    EXPECT_EQ(list[2 + 16], '2');
    const auto back = ctwire::DecodeFirmwareEntry(list.data() + 2);
    EXPECT_EQ(back.firmwareId, e.firmwareId);
    EXPECT_EQ(back.firmwareSize, 1000u);
    EXPECT_EQ(back.resourceSize, 20u);
    EXPECT_EQ(back.createDate, e.createDate);
}

TEST(CloudWireEntries, ListEntrySizes) {
    const ctwire::UserEntry u{u"ann", 5};
    const ctwire::DeviceEntry d{1, 2, u"ab"};
    const ctwire::RecordEntry r{9, u"n", u"t"};
    const ctwire::StringEntry s{4, 3, u"s"};
    struct Case {
        const char* name;
        Bytes payload;
        std::size_t size;
    };
    // The leading 2 is the entry count. The login result uses the same entry type as the user list
    // but has no count, so it is 70 bytes and not 72. The device detail size depends on its text:
    // 6 fixed bytes and 6 for "ab" with its terminator.
    const Case cases[] = {
        {"user", ctwire::EncodeUserList(std::span(&u, 1)), 2 + 70},
        {"device detail", ctwire::EncodeDeviceDetail(std::span(&d, 1)), 2 + 6 + 6},
        {"record", ctwire::EncodeDeviceRecords(std::span(&r, 1)), 2 + 324},
        {"string", ctwire::EncodeStringList(std::span(&s, 1)), 2 + 72},
        {"login result", ctwire::EncodeLoginResult(u), 70},
    };
    for (const auto& c : cases) EXPECT_EQ(c.payload.size(), c.size) << c.name;
}

TEST(CloudWirePackage, PlainAndPacked) {
    const Bytes fw = Hex({1, 2, 3}), res = Hex({9});
    // Both lengths come first, 32 bits each, then the firmware bytes and the resource bytes with
    // nothing between them: 8 + 3 + 1 = 12 bytes.
    const Bytes pkg = ctwire::EncodePackage(fw, res);
    EXPECT_EQ(pkg, Hex({3, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 9}));
    const auto packed = ctwire::EncodePackedPackage(pkg);
    ASSERT_TRUE(packed);
    // The packed form opens with the unpacked size, 12 here, and then the number of packed bytes
    // that follow. A reader can therefore size its output before unpacking and check that the
    // input is complete.
    EXPECT_EQ(ctwire::GetU32(packed->data()), pkg.size());
    EXPECT_EQ(ctwire::GetU32(packed->data() + 4), packed->size() - 8);
}

TEST(CloudWireText, FirmwareTextPayload) {
    // The second argument lands at offset 4, after four zero bytes. The length 10 counts bytes
    // with the terminator, (4 + 1) * 2, and the text starts at offset 8.
    const Bytes p = ctwire::EncodeFirmwareText(u"abcd", 0x1234);
    EXPECT_EQ(p, Hex({0, 0, 0, 0, 0x34, 0x12, 10, 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 0, 0}));
}

}  // namespace
