// The frame parser: marker search, checksums, chunking, bounds.
#include "cloud/ct_response.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>

#include "cloud_events_fixture.h"

namespace {

using ctwire::Bytes;

// The argument order differs from the encoder's, so that result and tag can be left out by the
// many tests that don't need them.
Bytes Frame(uint32_t kind, Bytes payload, uint32_t result = 0, uint32_t tag = 0) {
    return ctwire::EncodeResponseFrame(tag, result, kind, payload);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Byte i is seed + 7i modulo 256: 1, 8, 15 and so on for seed 1. As 7 is odd, the pattern repeats
// only after 256 bytes, so a lost, doubled or shifted byte changes the comparison.
Bytes Payload(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Holds its own copy of the payload, so it can be compared after the response it came from has
// been deleted.
struct Parsed {
    uint32_t kind, result, tag;
    Bytes payload;
    bool operator==(const Parsed&) const = default;
};

class ParserTest : public ::testing::Test {
protected:
    // ASSERT_EQ returns only from this helper. A failed Parse is recorded, but the calling test
    // goes on.
    void Feed(const Bytes& b) { ASSERT_EQ(parser.Parse(b.data(), static_cast<uint32_t>(b.size())), 1); }
    void FeedInChunks(const Bytes& b, size_t chunk) {
        for (size_t at = 0; at < b.size(); at += chunk) {
            const size_t n = std::min(chunk, b.size() - at);
            ASSERT_EQ(parser.Parse(b.data() + at, static_cast<uint32_t>(n)), 1);
        }
    }
    // Empties the queue in order until PopNow returns null. A popped response belongs to the
    // caller, so the unique_ptr frees it after its bytes are copied. Each one must hold its full
    // payload and have readPos at 0, ready to be decoded from the first byte.
    std::vector<Parsed> Drain() {
        std::vector<Parsed> out;
        while (CTResponseData* r = parser.PopNow()) {
            std::unique_ptr<CTResponseData> own(r);
            out.push_back({r->kind, r->result, r->tag, Bytes(r->data, r->data + r->length)});
            EXPECT_EQ(r->length, r->payloadLength);
            EXPECT_EQ(r->readPos, 0);
        }
        return out;
    }

    EventRecorder events;
    // Keeps a pointer to the recorder. events is declared first, so it is built before the parser
    // and destroyed after it.
    CTResponse parser{&events};
};

TEST_F(ParserTest, LoginResponseWithoutPayloadIsQueuedAtOnce) {
    // The marker bytes add up to 0x352 and the kind adds 0x0A, giving 0x35C. Its negation
    // 0xFFFFFCA4, low byte first, is the A4 FC FF FF at the end.
    const Bytes header = {0xFF, 0xAA, 0xAA, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0,
                          0,    0,    0,    0,    0, 0, 0, 0, 0xA4, 0xFC, 0xFF, 0xFF};
    Feed(header);
    EXPECT_EQ(events.Events(), (std::vector<RecordedEvent>{{CTEventHeader, 10, 0, 0}}));
    EXPECT_EQ(Drain(), (std::vector<Parsed>{{10, 0, 0, {}}}));
    // With no payload to wait for, the parser has to be back in its header state already.
    EXPECT_EQ(parser.expectHeader, 1u);
}

TEST_F(ParserTest, ResponseSplitOverThreeReads) {
    const Bytes payload = Payload(100);
    const Bytes frame = Frame(ctwire::kFirmwareList, payload, 0, 0x1234);
    // The header takes 28 bytes, so a cut at 40 leaves 12 of payload and a cut at 90 leaves 62.
    Feed(Bytes(frame.begin(), frame.begin() + 40));         // header and 12 payload bytes
    Feed(Bytes(frame.begin() + 40, frame.begin() + 90));    // 62 so far
    Feed(Bytes(frame.begin() + 90, frame.end()));           // the rest
    // Progress carries the total, then the bytes collected so far. The last read completes the
    // payload and queues the response without a Progress event for 100 of 100.
    EXPECT_EQ(events.Events(), (std::vector<RecordedEvent>{{CTEventHeader, 200, 0, 0},
                                                           {CTEventProgress, 200, 100, 12},
                                                           {CTEventProgress, 200, 100, 62}}));
    EXPECT_EQ(Drain(), (std::vector<Parsed>{{200, 0, 0x1234, payload}}));
}

TEST_F(ParserTest, TwoFramesInOneReadAreBothQueuedInOrder) {
    // Different kinds, lengths and results, so nothing of the first frame can pass for part of the
    // second.
    Feed(Concat({Frame(50, Payload(3)), Frame(100, Payload(5), 7)}));
    EXPECT_EQ(Drain(), (std::vector<Parsed>{{50, 0, 0, Payload(3)}, {100, 7, 0, Payload(5)}}));
}

// Byte streams and what survives them: noise, broken markers, checksums.
TEST_F(ParserTest, DamagedStreams) {
    const Bytes good = Frame(310, Payload(9));
    Bytes badHeader = Frame(200, Payload(4));
    // Adds one to the byte sum. With the header refused, its length is not used either, and the
    // four payload bytes behind it are passed over as noise.
    badHeader[8] ^= 0x01;  // result changed, header checksum no longer fits
    Bytes badPayload = Frame(211, Payload(6));
    // Changes the byte sum by 16. The header is still intact, which is why CTEventHeader comes
    // before the payload failure in the expected codes.
    badPayload.back() ^= 0x10;
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<Parsed> queued;
        std::vector<uint32_t> codes;  // events, in order
    };
    const Case cases[] = {
        {"noise before a frame is skipped", Concat({{0x00, 0x13, 0xAA, 0xFF, 0x37}, good}), {{310, 0, 0, Payload(9)}},
         {CTEventHeader}},
        {"a lone FF AA before a frame", Concat({{0xFF, 0xAA, 0x00}, good}), {{310, 0, 0, Payload(9)}},
         {CTEventHeader}},
        // The second FF fails as the byte after the first and is dropped;
        // the frame's own bytes then no longer match from their start.
        {"a stray FF directly before a frame loses that frame", Concat({{0xFF}, good, good}),
         {{310, 0, 0, Payload(9)}}, {CTEventHeader}},
        {"a header checksum failure reports event 2 and the next frame parses", Concat({badHeader, good}),
         {{310, 0, 0, Payload(9)}}, {CTEventHeaderChecksum, CTEventHeader}},
        {"a payload checksum failure drops only that response", Concat({badPayload, good}),
         {{310, 0, 0, Payload(9)}}, {CTEventHeader, CTEventPayloadChecksum, CTEventHeader}},
    };
    for (const auto& c : cases) {
        // A new parser for each case, so a half-read frame cannot carry over. The recorder is
        // shared and therefore has to be cleared.
        CTResponse p(&events);
        events.Clear();
        ASSERT_EQ(p.Parse(c.stream.data(), static_cast<uint32_t>(c.stream.size())), 1) << c.name;
        std::vector<Parsed> got;
        while (CTResponseData* r = p.PopNow()) {
            got.push_back({r->kind, r->result, r->tag, Bytes(r->data, r->data + r->length)});
            delete r;
        }
        EXPECT_EQ(got, c.queued) << c.name;
        std::vector<uint32_t> codes;
        for (const auto& e : events.Events()) codes.push_back(e.event);
        EXPECT_EQ(codes, c.codes) << c.name;
    }
    // The checksum failures name what they can: kind 0 for a header, the
    // frame's kind for a payload.
    CTResponse p(&events);
    events.Clear();
    // Once the header checksum has failed, its kind field can't be relied on, so 0 is reported.
    // The second frame has a good header, so its kind 211 is known when the payload fails.
    const Bytes both = Concat({badHeader, badPayload});
    p.Parse(both.data(), static_cast<uint32_t>(both.size()));
    EXPECT_EQ(events.Of(CTEventHeaderChecksum), (std::vector<RecordedEvent>{{CTEventHeaderChecksum, 0, 0, 0}}));
    EXPECT_EQ(events.Of(CTEventPayloadChecksum), (std::vector<RecordedEvent>{{CTEventPayloadChecksum, 211, 0, 0}}));
}

TEST_F(ParserTest, EveryChunkSizeYieldsTheSameResponses) {
    // Mixes noise, an empty payload, a nonzero result and sizes from 1 to 70001. The last payload
    // sums to 70001 * 255 = 17850255, far beyond 16 bits, and consists of the byte that starts a
    // marker, which must be taken as plain data there.
    const Bytes stream = Concat({{0x01, 0xFF, 0x02}, Frame(10, {}), Frame(200, Payload(300)), {0xAA},
                                 Frame(211, Payload(1000, 9), 3), Frame(7, Payload(1)),
                                 Frame(210, Bytes(70001, 0xFF))});  // the largest byte sums
    const std::vector<Parsed> expected = {{10, 0, 0, {}},
                                          {200, 0, 0, Payload(300)},
                                          {211, 3, 0, Payload(1000, 9)},
                                          {7, 0, 0, Payload(1)},
                                          {210, 0, 0, Bytes(70001, 0xFF)}};
    // 27, 28 and 29 lie around the 28-byte header, so reads end just before, at and just after its
    // end. Size 1 splits every field and marker.
    for (size_t chunk : {1, 2, 3, 5, 27, 28, 29, 64, 333, 16384}) {
        // Built without a recorder, so this also runs the parser with nobody listening.
        CTResponse p;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            const size_t n = std::min(chunk, stream.size() - at);
            ASSERT_EQ(p.Parse(stream.data() + at, static_cast<uint32_t>(n)), 1);
        }
        std::vector<Parsed> got;
        while (CTResponseData* r = p.PopNow()) {
            got.push_back({r->kind, r->result, r->tag, Bytes(r->data, r->data + r->length)});
            delete r;
        }
        EXPECT_EQ(got, expected) << "chunk " << chunk;
    }
}

TEST_F(ParserTest, PayloadIsReservedOnceAndNeverRegrown) {
    const Bytes payload = Payload(200000);
    const Bytes frame = Frame(211, payload);
    // The header alone announces 200000 bytes. After the first 100 of them the capacity has to
    // cover the whole payload.
    Feed(Bytes(frame.begin(), frame.begin() + 28 + 100));
    ASSERT_NE(parser.current, nullptr);
    const uint8_t* block = parser.current->data;
    EXPECT_GE(parser.current->capacity, payload.size());
    // The strict bound holds back the last piece: twelve reads of 16384 bytes bring the payload to
    // 196708 of 200000. Completing it would queue the response, and current could no longer be
    // inspected.
    for (size_t at = 28 + 100; at + 16384 < frame.size(); at += 16384) {
        ASSERT_EQ(parser.Parse(frame.data() + at, 16384), 1);
        ASSERT_NE(parser.current, nullptr);
        // An unchanged address shows that the block was not moved while it filled.
        EXPECT_EQ(parser.current->data, block);
    }
}

TEST_F(ParserTest, PayloadAboveTheBoundDropsTheStream) {
    auto header = ctwire::EncodeResponseHeader(0, 0, 211, nullptr, 0);
    // The smallest length over the bound. It is patched in because encoding it normally would take
    // a payload of that size, and the header checksum is then made again so that the refusal is
    // due to the length and not to a bad sum.
    ctwire::PutU32(&header[ctwire::response::kPayloadLengthAt], kCTMaxPayloadLength + 1);
    ctwire::PutU32(&header[ctwire::response::kHeaderChecksumAt],
                   ctwire::Checksum(header.data(), ctwire::response::kHeaderChecksumAt));
    EXPECT_EQ(parser.Parse(header.data(), static_cast<uint32_t>(header.size())), 0);
    EXPECT_EQ(parser.current, nullptr);
    EXPECT_TRUE(Drain().empty());
    // The refusal comes before the header is announced, so a listener never hears of this
    // response.
    EXPECT_TRUE(events.Of(CTEventHeader).empty());
    // What follows (on the next connection) is parsed afresh.
    parser.Reset();
    Feed(Frame(50, Payload(2)));
    EXPECT_EQ(Drain().size(), 1u);
}

TEST_F(ParserTest, ResetForgetsAHalfCollectedPayload) {
    const Bytes cut = Frame(211, Payload(500));
    // 28 header bytes and 72 of the 500 payload bytes. Without the Reset, the next frame's 28
    // bytes would be collected as more of this payload and no login response would appear.
    Feed(Bytes(cut.begin(), cut.begin() + 100));
    parser.Reset();
    Feed(Frame(10, {}));
    EXPECT_EQ(Drain(), (std::vector<Parsed>{{10, 0, 0, {}}}));
}

}  // namespace
