// The catalogue, package and description decoders.
#include "cloud/ct_firmware.h"

#include <gtest/gtest.h>

#include <string>

#include "cloud_events_fixture.h"

namespace {

using ctwire::Bytes;

// Builds a response as if its whole payload had already arrived, with payloadLength equal to the
// bytes handed over. An empty payload skips Append, so no pointer from an empty vector is passed
// on.
std::unique_ptr<CTResponseData> Response(uint32_t kind, const Bytes& payload, uint32_t result = 0) {
    auto r = std::make_unique<CTResponseData>();
    r->kind = kind;
    r->result = result;
    r->payloadLength = static_cast<uint32_t>(payload.size());
    if (!payload.empty()) r->Append(payload.data(), r->payloadLength);
    return r;
}

// A text field as the layout gives it: each ASCII character as a UTF-16LE
// code unit, then zeros to the field's end (the terminator among them).
Bytes AsciiField(const char* text, size_t fieldBytes) {
    Bytes field(fieldBytes, 0);
    // Only the low byte of each code unit is written; the high byte keeps its initial zero. The
    // bound stops before a unit that would not fit whole, so a text that fills the field leaves no
    // room for a terminator: 64 bytes take at most 31 characters plus the zero.
    for (size_t i = 0; text[i] && 2 * i + 1 < fieldBytes; ++i) field[2 * i] = static_cast<uint8_t>(text[i]);
    return field;
}

// Byte groups of a payload, joined in order.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

ctwire::FirmwareEntry Entry(uint32_t id, uint8_t major, uint8_t minor, uint8_t patch, uint8_t debug = 0) {
    // The sizes and the date follow from the id, so a value that lands in the wrong entry shows
    // up: id 7 gives a firmware size of 7000, a resource size of 70 and the date 2024-01-07.
    return {id, major, minor, patch, debug, 1000u * id, 10u * id, u"2024-01-0" + std::u16string(1, u'0' + id % 10)};
}

// ---------------------------------------------------------------------------
// Catalogue

class CatalogueTest : public ::testing::Test {
protected:
    // The list reports to its owner, so the recorder must be attached before the first Decode. It
    // is declared ahead of the list and therefore outlives it.
    CatalogueTest() { list.owner = &events; }
    // The list as "id:major.minor.patch" in its order.
    std::vector<std::string> Decode(const std::vector<ctwire::FirmwareEntry>& entries, int debugListing = 0) {
        // Goes through the shared encoder, so it checks encoder and decoder together; tests that
        // care about exact bytes call DecodePayload instead.
        return DecodePayload(ctwire::EncodeFirmwareList(entries), debugListing);
    }
    // Decodes into the fixture's one list, so a second call in the same test also checks that the
    // earlier contents are replaced.
    std::vector<std::string> DecodePayload(const Bytes& payload, int debugListing = 0) {
        auto r = Response(ctwire::kFirmwareList, payload);
        list.Decode(*r, debugListing);
        std::vector<std::string> out;
        for (CMNode* n = list.head; n; n = n->next) {
            auto* f = static_cast<CTResponseFirmwareNode*>(n);
            // std::to_string promotes the version bytes to int, so they come out as numbers and
            // not as characters.
            out.push_back(std::to_string(f->firmwareId) + ":" + std::to_string(f->major) + "." +
                          std::to_string(f->minor) + "." + std::to_string(f->patch));
        }
        // The stored count must agree with the nodes reached through the links. EXPECT is used
        // because the ASSERT macros cannot return from a function that yields a value.
        EXPECT_EQ(list.count, static_cast<int32_t>(out.size()));
        return out;
    }

    EventRecorder events;
    CTResponseFirmwareList list;
};

// Entries written out field by field from the wire layout (80 bytes each),
// not made by the encoder the service shares with the client: a fault in
// that layout would go unseen by a round trip.
TEST_F(CatalogueTest, EveryFieldOfAnEntryFromItsBytes) {
    const Bytes payload = Join({
        {0x02, 0x00},                                      // 2 entries
        {0x44, 0x33, 0x22, 0x11},                          // firmwareId 0x11223344
        {0x01}, {0x02}, {0x03},                            // major 1, minor 2, patch 3
        {0x00},                                            // not a debug build
        {0xE8, 0x03, 0x00, 0x00},                          // firmwareSize 1000
        {0x14, 0x00, 0x00, 0x00},                          // resourceSize 20
        AsciiField("2024-05-01", 64),                      // createDate
        {0x07, 0x00, 0x00, 0x00},                          // firmwareId 7
        {0x02}, {0x01}, {0x09},                            // major 2, minor 1, patch 9
        {0x00},
        {0x00, 0x00, 0x01, 0x00},                          // firmwareSize 65536
        {0x00, 0x00, 0x00, 0x00},                          // no resource
        AsciiField("2025-12-31", 64),
    });
    // Guards the handwritten bytes themselves: 4 + 3 + 1 + 4 + 4 + 64 = 80 for each entry, after
    // the 2-byte count. A slip here would otherwise look like a decoder fault.
    ASSERT_EQ(payload.size(), 2u + 2 * 80);
    DecodePayload(payload);
    // Must stop the test on failure, since head and head->next are dereferenced below.
    ASSERT_EQ(list.count, 2);
    // 2.1.9 is newer than 1.2.3: the major byte (offset 4) ranks first.
    const auto* first = static_cast<CTResponseFirmwareNode*>(list.head);
    const auto* second = static_cast<CTResponseFirmwareNode*>(list.head->next);
    EXPECT_EQ(first->firmwareId, 7u);
    EXPECT_EQ(first->major, 2);
    EXPECT_EQ(first->minor, 1);
    EXPECT_EQ(first->patch, 9);
    // 65536 has its only set bit in the third byte, so a read of just 16 bits would give 0.
    EXPECT_EQ(first->firmwareSize, 65536u);
    EXPECT_EQ(first->resourceSize, 0u);
    EXPECT_EQ(std::u16string(first->createDate), u"2025-12-31");
    // Four different bytes make any mistake in byte order visible.
    EXPECT_EQ(second->firmwareId, 0x11223344u);
    EXPECT_EQ(second->major, 1);
    EXPECT_EQ(second->minor, 2);
    EXPECT_EQ(second->patch, 3);
    EXPECT_EQ(second->debugBuild, 0);
    EXPECT_EQ(second->firmwareSize, 1000u);
    EXPECT_EQ(second->resourceSize, 20u);
    EXPECT_EQ(std::u16string(second->createDate), u"2024-05-01");
}

TEST_F(CatalogueTest, DebugMarkIsTheEighthByte) {
    // The mark sits at offset 7, after the 4-byte id and the three version bytes. Every other
    // numeric field except the id and the major version is zero, so a mark read from a
    // neighbouring size field would be missed.
    Bytes entry = Join({{0x05, 0, 0, 0}, {1, 0, 0}, {0x01}, {0, 0, 0, 0}, {0, 0, 0, 0}, AsciiField("d", 64)});
    const Bytes payload = Join({{0x01, 0x00}, entry});
    // The same payload is decoded twice: without debug listing the entry is dropped, with it the
    // entry appears, so the mark alone decides.
    EXPECT_EQ(DecodePayload(payload, 0), (std::vector<std::string>{}));
    EXPECT_EQ(DecodePayload(payload, 1), (std::vector<std::string>{"5:1.0.0"}));
    ASSERT_EQ(list.count, 1);
    EXPECT_NE(static_cast<CTResponseFirmwareNode*>(list.head)->debugBuild, 0);
}

TEST_F(CatalogueTest, NewestFirst) {
    // Version parts compare as numbers: 1.10.0 ranks above 1.2.0, although as text it would sort
    // below it.
    EXPECT_EQ(Decode({Entry(1, 1, 2, 0), Entry(2, 2, 0, 1), Entry(3, 1, 10, 0)}),
              (std::vector<std::string>{"2:2.0.1", "3:1.10.0", "1:1.2.0"}));
    // A lower part never outweighs a higher one, so 0.1.0 ranks above 0.0.255. The value 255 also
    // shows that the bytes are compared as unsigned.
    EXPECT_EQ(Decode({Entry(1, 0, 0, 255), Entry(2, 0, 1, 0), Entry(3, 255, 0, 0)}),
              (std::vector<std::string>{"3:255.0.0", "2:0.1.0", "1:0.0.255"}));
}

TEST_F(CatalogueTest, EqualVersionsPutTheLaterFirst) {
    // Entry 2 comes later in the payload and ends up ahead of entry 1, so ties reverse the payload
    // order.
    EXPECT_EQ(Decode({Entry(1, 1, 0, 0), Entry(2, 1, 0, 0)}), (std::vector<std::string>{"2:1.0.0", "1:1.0.0"}));
}

// The most entries an answer can announce (16 bits), in the order that
// made a sorted insert walk the whole list each time (descending: each
// entry belongs at the tail), three of each version: newest first, and
// among equal versions the later received first.
TEST_F(CatalogueTest, TheLargestCatalogueInTheWorstOrder) {
    constexpr uint32_t kEntries = 65535;
    std::vector<ctwire::FirmwareEntry> entries;
    for (uint32_t i = 0; i < kEntries; ++i) {
        const uint32_t v = (kEntries - 1 - i) / 3;
        entries.push_back({i, uint8_t(v >> 8), uint8_t(v), 0, 0, 1, 0, u"d"});
    }
    const Bytes payload = ctwire::EncodeFirmwareList(entries);
    auto r = Response(ctwire::kFirmwareList, payload);
    list.Decode(*r, 0);
    ASSERT_EQ(list.count, int32_t(kEntries));
    uint32_t seen = 0;
    for (CMNode* n = list.head; n && n->next; n = n->next, ++seen) {
        const auto* a = static_cast<CTResponseFirmwareNode*>(n);
        const auto* b = static_cast<CTResponseFirmwareNode*>(n->next);
        const uint32_t va = uint32_t(a->major) << 16 | uint32_t(a->minor) << 8 | a->patch;
        const uint32_t vb = uint32_t(b->major) << 16 | uint32_t(b->minor) << 8 | b->patch;
        ASSERT_GE(va, vb) << "at " << seen;
        if (va == vb) ASSERT_GT(a->firmwareId, b->firmwareId) << "at " << seen;
    }
    EXPECT_EQ(seen + 1, kEntries);
    EXPECT_EQ(static_cast<CTResponseFirmwareNode*>(list.head)->firmwareId, 2u);
    EXPECT_EQ(static_cast<CTResponseFirmwareNode*>(list.tail)->firmwareId, kEntries - 3);
}

TEST_F(CatalogueTest, DebugBuildsOnlyWithDebugListing) {
    // The debug build has the middle version, so the second check also proves that it is sorted
    // into place and not just added at an end.
    const std::vector<ctwire::FirmwareEntry> entries = {Entry(1, 1, 0, 0), Entry(2, 1, 5, 0, 1), Entry(3, 2, 0, 0)};
    EXPECT_EQ(Decode(entries, 0), (std::vector<std::string>{"3:2.0.0", "1:1.0.0"}));
    EXPECT_EQ(Decode(entries, 1), (std::vector<std::string>{"3:2.0.0", "2:1.5.0", "1:1.0.0"}));
}

TEST_F(CatalogueTest, FieldsAreCopied) {
    ctwire::FirmwareEntry e = Entry(7, 3, 2, 1);
    e.createDate = std::u16string(40, u'd');  // longer than the field: cut to 31
    Decode({e});
    ASSERT_EQ(list.count, 1);
    auto* n = static_cast<CTResponseFirmwareNode*>(list.head);
    EXPECT_EQ(n->firmwareSize, 7000u);
    EXPECT_EQ(n->resourceSize, 70u);
    // The string is built up to the first zero, so a length of 31 also proves that the 32-unit
    // field kept its terminator.
    EXPECT_EQ(std::u16string(n->createDate), std::u16string(31, u'd'));
}

TEST_F(CatalogueTest, ShortAndEmptyAnswers) {
    Bytes truncated = ctwire::EncodeFirmwareList(std::vector{Entry(1, 1, 0, 0), Entry(2, 2, 0, 0)});
    // Two entries take 2 + 160 bytes; without the last byte, the second has 79 of its 80 and must
    // not be listed in part.
    truncated.resize(truncated.size() - 1);  // the second entry is cut
    Bytes overCount = ctwire::EncodeFirmwareList(std::vector{Entry(1, 1, 0, 0)});
    // Byte 0 is the low byte of the little-endian count; the high byte stays 0.
    overCount[0] = 50;  // announces 50 entries, holds one
    struct Case {
        const char* name;
        Bytes payload;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"empty payload", {}, {}},
        {"count only", {1, 0}, {}},
        {"an entry cut short is left out", truncated, {"1:1.0.0"}},
        {"a count beyond the entries keeps those present", overCount, {"1:1.0.0"}},
    };
    for (const auto& c : cases) {
        Decode({Entry(9, 9, 9, 9)});  // something to replace
        // Drops the event of the filling decode, so the check below sees only the one from the
        // case.
        events.Clear();
        EXPECT_EQ(DecodePayload(c.payload), c.expected) << c.name;
        // Short payloads still give exactly one event with result 0: the list keeps what is whole
        // and does not treat the rest as an error.
        EXPECT_EQ(events.Events(), (std::vector<RecordedEvent>{{CTEventHandled, 200, 0, 0}})) << c.name;
    }
}

TEST_F(CatalogueTest, ResultIsReportedAndTheListIsReplacedAnyway) {
    Decode({Entry(1, 1, 0, 0)});
    events.Clear();
    // A non-zero result with no payload: the old entry must go, and the 5 must reach the owner
    // unchanged.
    auto r = Response(ctwire::kFirmwareList, {}, 5);
    list.Decode(*r, 0);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(events.Events(), (std::vector<RecordedEvent>{{CTEventHandled, 200, 5, 0}}));
}

// ---------------------------------------------------------------------------
// Package

Bytes Image(size_t n, uint8_t seed) {
    Bytes b(n);
    // i * 31 repeats in its low byte every 256 bytes; mixing in i >> 8 makes those blocks differ,
    // so a copy from an offset wrong by 256 is caught. Different seeds give different bytes at
    // every index.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed ^ (i * 31) ^ (i >> 8));
    return b;
}

// The encoder's result is dereferenced unchecked, so this is only for packages it can pack.
Bytes Packed(const Bytes& package) { return *ctwire::EncodePackedPackage(package); }

// Runs each payload through a holder that already has images, then checks both images and the
// single event. The payloads below are valid packages changed in one respect each, so every
// refusal has one cause.
TEST(CloudPackage, Decoding) {
    const Bytes fw = Image(5000, 1), res = Image(700, 2);
    const Bytes pkg = ctwire::EncodePackage(fw, res);
    Bytes corrupt = Packed(pkg);
    // Damages the middle of the zlib stream and leaves the two sizes in front of it intact.
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0xAA;
    Bytes beyond = ctwire::EncodePackage(fw, res);
    ctwire::PutU32(beyond.data() + 4, 701);  // one byte more resource than present
    Bytes hugeFirmware = ctwire::EncodePackage(fw, {});
    ctwire::PutU32(hugeFirmware.data(), 0xFFFFFFF0u);  // would wrap in 32 bits
    Bytes unpackedTooBig = Packed(pkg);
    // Bytes 0 to 3 hold the unpacked size. The stream itself is unharmed, so the announced size
    // alone must lead to refusal.
    ctwire::PutU32(unpackedTooBig.data(), kCTMaxUnpackedSize + 1);
    Bytes packedBeyond = Packed(pkg);
    // The full payload size includes the 8-byte header, so the packed size now claims 8 bytes more
    // than follow it.
    ctwire::PutU32(packedBeyond.data() + 4, static_cast<uint32_t>(packedBeyond.size()));
    Bytes unpackedSmall = Packed(pkg);
    // The package really unpacks to 8 + 5000 + 700 = 5708 bytes.
    ctwire::PutU32(unpackedSmall.data(), 100);  // the stream unpacks to more than announced
    Bytes unpackedLarge = Packed(pkg);
    // Announces 5808 bytes where the stream yields 5708. This is accepted, because the package's
    // own lengths are still satisfied.
    ctwire::PutU32(unpackedLarge.data(), static_cast<uint32_t>(pkg.size() + 100));  // room to spare
    Bytes badAdler = Packed(pkg);
    // Both images come out complete before the checksum is reached, yet the package must still be
    // refused and the images left empty.
    badAdler.back() ^= 0x01;  // the stream's checksum, read only after the images
    Bytes trailing = pkg;
    trailing.insert(trailing.end(), 50, 0x5A);  // bytes past the images, inside the stream

    constexpr uint32_t kBad = kCTResultUnusablePackage;
    // result is what the response carries and reported is what the owner is told. They differ
    // where the service answered 0 but the package cannot be used.
    struct Case {
        const char* name;
        uint32_t kind;
        Bytes payload;
        uint32_t result;
        Bytes firmware, resource;
        uint32_t reported;
    };
    // Two borders are easy to break. A payload of 4 bytes counts as no package and reports 0,
    // while 6 bytes count as a header cut short and report kBad. A refusal by the service leaves
    // the images empty even when a valid package comes with it, and its own code is passed on.
    const Case cases[] = {
        {"plain", 210, pkg, 0, fw, res, 0},
        {"compressed", 211, Packed(pkg), 0, fw, res, 0},
        {"no resource", 210, ctwire::EncodePackage(fw, {}), 0, fw, {}, 0},
        {"compressed, no resource", 211, Packed(ctwire::EncodePackage(fw, {})), 0, fw, {}, 0},
        {"8-byte package with both lengths 0", 210, ctwire::EncodePackage({}, {}), 0, {}, {}, 0},
        {"4 bytes or fewer", 210, {1, 0, 0, 0}, 0, {}, {}, 0},
        {"service refused", 211, {}, 3, {}, {}, 3},
        {"service refused with a payload", 210, pkg, 4, {}, {}, 4},
        {"corrupt zlib stream", 211, corrupt, 0, {}, {}, kBad},
        {"resource beyond the bytes present", 210, beyond, 0, {}, {}, kBad},
        {"firmware length that wraps", 210, hugeFirmware, 0, {}, {}, kBad},
        {"package header cut short", 210, {8, 0, 0, 0, 0, 0}, 0, {}, {}, kBad},
        {"unpacked size above the bound", 211, unpackedTooBig, 0, {}, {}, kBad},
        {"packed size beyond the payload", 211, packedBeyond, 0, {}, {}, kBad},
        {"stream longer than the unpacked size", 211, unpackedSmall, 0, {}, {}, kBad},
        {"stream shorter than the unpacked size", 211, unpackedLarge, 0, fw, res, 0},
        {"stream whose checksum is wrong", 211, badAdler, 0, {}, {}, kBad},
        {"stream with bytes past the images", 211, Packed(trailing), 0, fw, res, 0},
        {"compressed header only", 211, {0x10, 0, 0, 0, 0, 0, 0, 0}, 0, {}, {}, kBad},
    };
    for (const auto& c : cases) {
        EventRecorder events;
        CTResponseFirmwarePackage holder;
        holder.owner = &events;
        // A previous package's images must never survive a failed one.
        auto previous = Response(210, ctwire::EncodePackage(Image(10, 9), Image(3, 9)));
        holder.Decode(*previous);
        events.Clear();

        auto r = Response(c.kind, c.payload, c.result);
        holder.Decode(*r);
        // An emptied image has length 0, which gives an empty range and compares equal to the {}
        // in the table.
        EXPECT_EQ(Bytes(holder.firmwareImage.data, holder.firmwareImage.data + holder.firmwareImage.length),
                  c.firmware)
            << c.name;
        EXPECT_EQ(Bytes(holder.resourceImage.data, holder.resourceImage.data + holder.resourceImage.length),
                  c.resource)
            << c.name;
        EXPECT_EQ(events.Events(), (std::vector<RecordedEvent>{{CTEventHandled, c.kind, c.reported, 0}})) << c.name;
    }
}

// Packages written out from the layout: firmwareLength, resourceLength,
// the two images; the compressed form as unpackedSize, packedSize and a
// zlib stream of one stored block (header 78 01, the block, Adler-32).
TEST(CloudPackage, ImagesFromTheirBytes) {
    const Bytes plain = {0x03, 0x00, 0x00, 0x00,  // firmwareLength 3
                         0x02, 0x00, 0x00, 0x00,  // resourceLength 2
                         0xAA, 0xBB, 0xCC,        // firmware image
                         0xDD, 0xEE};             // resource image
    // The packed size is 2 + 5 + 13 + 4 = 24. A stored block gives its length twice, the second
    // time inverted: 0x000D, then 0xFFF2. The Adler-32 is big-endian, unlike the sizes; its low
    // half is 1 plus the sum of the 13 bytes, 1 + 1025 = 1026 = 0x0402.
    const Bytes packed = {0x0D, 0x00, 0x00, 0x00,                    // unpackedSize 13
                          0x18, 0x00, 0x00, 0x00,                    // packedSize 24
                          0x78, 0x01,                                // zlib header
                          0x01, 0x0D, 0x00, 0xF2, 0xFF,              // last block, stored, 13 bytes
                          0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
                          0x0B, 0x90, 0x04, 0x02};                   // Adler-32 of the 13 bytes
    // Both forms carry the same package, so one set of expected images serves for the two kinds.
    for (uint32_t kind : {210u, 211u}) {
        SCOPED_TRACE(kind);
        EventRecorder events;
        CTResponseFirmwarePackage holder;
        holder.owner = &events;
        auto r = Response(kind, kind == 210 ? plain : packed);
        holder.Decode(*r);
        EXPECT_EQ(Bytes(holder.firmwareImage.data, holder.firmwareImage.data + holder.firmwareImage.length),
                  (Bytes{0xAA, 0xBB, 0xCC}));
        EXPECT_EQ(Bytes(holder.resourceImage.data, holder.resourceImage.data + holder.resourceImage.length),
                  (Bytes{0xDD, 0xEE}));
        EXPECT_EQ(events.Events(), (std::vector<RecordedEvent>{{CTEventHandled, kind, 0, 0}}));
    }
}

TEST(CloudPackage, APackageAfterACorruptOneIsDecoded) {
    const Bytes pkg = ctwire::EncodePackage(Image(64, 3), Image(16, 4));
    Bytes corrupt = Packed(pkg);
    // Cuts off the 4-byte Adler-32, so the stream never reaches its proper end.
    corrupt.resize(corrupt.size() - 4);
    // The packed size is brought into line with the shorter payload; otherwise the size check
    // would refuse the package before the stream was tried.
    ctwire::PutU32(corrupt.data() + 4, static_cast<uint32_t>(corrupt.size() - 8));
    CTResponseFirmwarePackage holder;
    auto bad = Response(211, corrupt);
    holder.Decode(*bad);
    EXPECT_EQ(holder.firmwareImage.length, 0u);
    // Uses the same holder again, so anything the failed decode left behind would show here.
    auto good = Response(211, Packed(pkg));
    holder.Decode(*good);
    EXPECT_EQ(holder.firmwareImage.length, 64u);
    EXPECT_EQ(holder.resourceImage.length, 16u);
}

// ---------------------------------------------------------------------------
// Description text

TEST(CloudFirmwareText, Decoding) {
    // textBytes is 4, which covers x and y only; the z lies in the payload but outside the text
    // and must not be read.
    Bytes noTerminator = {0, 0, 0, 0, 7, 0, 4, 0, 'x', 0, 'y', 0, 'z', 0};
    // Announces 40 bytes where 4 are present, so the text is limited to those 4.
    Bytes beyond = {0, 0, 0, 0, 0, 0, 40, 0, 'q', 0, 'r', 0};  // textBytes past the payload
    // Three bytes hold one whole code unit; the odd byte is dropped, which leaves "o".
    Bytes odd = {0, 0, 0, 0, 0, 0, 3, 0, 'o', 0, 'p', 0};       // odd byte count
    struct Case {
        const char* name;
        Bytes payload;
        // No value means the payload was too short for the 8-byte header, while an empty string
        // means a header with no text. Callers can tell the two apart.
        std::optional<std::u16string> text;
        uint16_t kept;
    };
    // The text is little-endian UTF-16: FA 56 is U+56FA and F6 4E is U+4EF6. textBytes counts the
    // terminator, so two characters take 6 bytes, yet the terminator is not part of the result.
    const Case cases[] = {
        {"abcd and its terminator",
         {0xDE, 0xAD, 0xBE, 0xEF,  // not interpreted
          0x02, 0x01,              // kept: 0x0102
          0x0A, 0x00,              // textBytes 10
          'a', 0, 'b', 0, 'c', 0, 'd', 0, 0, 0},
         u"abcd", 0x0102},
        {"Chinese text", {0, 0, 0, 0, 0, 0, 6, 0, 0xFA, 0x56, 0xF6, 0x4E, 0, 0}, u"固件", 0},
        {"fewer than 8 bytes", {0, 0, 0, 0, 0, 0, 0}, std::nullopt, 0},
        {"empty payload", {}, std::nullopt, 0},
        {"no terminator within textBytes", noTerminator, u"xy", 7},
        {"textBytes beyond the payload", beyond, u"qr", 0},
        {"odd textBytes", odd, u"o", 0},
        {"textBytes 0", {0, 0, 0, 0, 0, 0, 0, 0}, u"", 0},
    };
    for (const auto& c : cases) {
        EventRecorder events;
        CTResponseFirmwareText holder;
        holder.owner = &events;
        // Leaves "old" and 9 in the holder, so the rows that expect no text and 0 prove that a
        // short payload clears both.
        auto before = Response(310, ctwire::EncodeFirmwareText(u"old", 9));
        holder.Decode(*before);
        events.Clear();
        auto r = Response(310, c.payload);
        holder.Decode(*r);
        EXPECT_EQ(holder.firmwareText, c.text) << c.name;
        EXPECT_EQ(holder.keptValue, c.kept) << c.name;
        // Even a payload too short to decode is reported with the response's own result, 0, and
        // not as an error.
        EXPECT_EQ(events.Events(), (std::vector<RecordedEvent>{{CTEventHandled, 310, 0, 0}})) << c.name;
    }
}

}  // namespace
