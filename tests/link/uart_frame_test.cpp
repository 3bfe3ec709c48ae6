/*
 * Checks the bytes of the serial link's requests and replies, and the cutting of a received byte
 * stream into frames, with no port or thread involved. Frames are built bare, compared with
 * literal bytes and handed to the parser or reply check in that form. Stuffing is a separate step:
 * it puts a flag 7E at both ends and turns 7E and 7D inside into 7D 5E and 7D 5D. The deframer
 * undoes this one byte at a time, so its tests start from wire bytes and expect bare frames back.
 */
#include "link/uart_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Wire(const uint8_t* frame, size_t n) { return uart::StuffFrame(frame, n); }

TEST(UartFrame, ReadRequestGoldenBytes) {
    // Read of 10 bytes from register 0 at address 31: H0 F8, H1 09, check
    // NOT(F8 ^ 09) = 0E. The sequence byte is the caller's; 7E and 7D as
    // sequence show the stuffing of both.
    struct Case {
        uint8_t sequence;
        Bytes frame;
        Bytes wire;
    };
    const Case cases[] = {
        {0x01, {0xC7, 0x01, 0x00, 0x03, 0x0B, 0xF8, 0x09, 0x0E},
         {0x7E, 0xC7, 0x01, 0x00, 0x03, 0x0B, 0xF8, 0x09, 0x0E, 0x7E}},
        {0x7E, {0xC7, 0x7E, 0x00, 0x03, 0x0B, 0xF8, 0x09, 0x0E},
         {0x7E, 0xC7, 0x7D, 0x5E, 0x00, 0x03, 0x0B, 0xF8, 0x09, 0x0E, 0x7E}},
        {0x7D, {0xC7, 0x7D, 0x00, 0x03, 0x0B, 0xF8, 0x09, 0x0E},
         {0x7E, 0xC7, 0x7D, 0x5D, 0x00, 0x03, 0x0B, 0xF8, 0x09, 0x0E, 0x7E}},
    };
    for (const Case& c : cases) {
        uint8_t out[uart::kMaxRequestLength];
        // Length 10 travels in H1 as 9, and the count byte 03 covers H0, H1 and the check byte.
        // Comparing the bare frame first and the wire form second tells a wrong layout from wrong
        // stuffing.
        const size_t n = uart::BuildReadRequest(c.sequence, 31, 0, 10, out);
        EXPECT_EQ(Bytes(out, out + n), c.frame) << int(c.sequence);
        EXPECT_EQ(Wire(out, n), c.wire) << int(c.sequence);
    }
}

// The count byte describes the bare frame: H0, H1, one data byte and the check make 4, although
// the data byte takes two places on the wire. Stuffing therefore has to come after the count and
// check are set.
TEST(UartFrame, WriteRequestCountsStuffedBytesOnce) {
    // One data byte 7E to register 9 at address 31: H0 FB, H1 20, count 4,
    // check NOT(FB ^ 20 ^ 7E) = 5A. On the wire the 7E becomes 7D 5E.
    const uint8_t data[] = {0x7E};
    uint8_t out[uart::kMaxRequestLength];
    const size_t n = uart::BuildWriteRequest(0x05, 31, 9, data, 1, out);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0xC7, 0x05, 0x00, 0x04, 0x01, 0xFB, 0x20, 0x7E, 0x5A}));
    EXPECT_EQ(Wire(out, n), (Bytes{0x7E, 0xC7, 0x05, 0x00, 0x04, 0x01, 0xFB, 0x20, 0x7D, 0x5E, 0x5A, 0x7E}));
}

// H0 is the address shifted left by 3, plus 2 for a write, plus bit 3 of the register. H1 is the
// register's low three bits shifted left by 5, plus the length less one. For address 31, register
// 9, a write of 1 byte: F8 + 2 + 1 = FB, and 1 shifted by 5 plus 0 = 20.
TEST(UartFrame, HeaderBytes) {
    struct Case {
        uint8_t address, reg;
        bool write;
        uint32_t len;
        uint8_t h0, h1;
    };
    const Case cases[] = {
        {31, 0, false, 10, 0xF8, 0x09}, {31, 9, true, 1, 0xFB, 0x20}, {31, 15, false, 32, 0xF9, 0xFF},
        {0, 8, true, 2, 0x03, 0x01},    {1, 7, false, 1, 0x08, 0xE0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uart::HeaderH0(c.address, c.reg, c.write), c.h0) << int(c.address) << "/" << int(c.reg);
        EXPECT_EQ(uart::HeaderH1(c.reg, c.len), c.h1) << int(c.reg) << "/" << c.len;
    }
}

// H1 has five bits for the length less one, so 1 to 32 is all it can carry. A refused length is
// reported as a frame size of 0, which callers must not send.
TEST(UartFrame, RequestLengthsOutsideOneTo32AreRefused) {
    uint8_t out[uart::kMaxRequestLength];
    const uint8_t data[33] = {};
    EXPECT_EQ(uart::BuildReadRequest(0, 31, 0, 0, out), 0u);
    EXPECT_EQ(uart::BuildReadRequest(0, 31, 0, 33, out), 0u);
    EXPECT_EQ(uart::BuildWriteRequest(0, 31, 0, data, 0, out), 0u);
    EXPECT_EQ(uart::BuildWriteRequest(0, 31, 0, data, 33, out), 0u);
    // The largest request: five bytes up to the one after the count, H0 and H1, 32 data bytes and
    // the check make 40.
    EXPECT_EQ(uart::BuildWriteRequest(0, 31, 0, data, 32, out), 40u);
}

TEST(UartFrame, RequestsParseBackAtTheFarEnd) {
    uint8_t data[32];
    // The values run from 70 to 8F and so include 7D and 7E, which must pass unchanged because the
    // parser works on the bare frame.
    for (int i = 0; i < 32; ++i) data[i] = static_cast<uint8_t>(0x70 + i);
    // All sixteen registers are tried because the number is split, bit 3 in H0 and the rest in H1,
    // and has to be joined again by the parser.
    for (uint8_t reg = 0; reg < 16; ++reg) {
        for (uint32_t len : {1u, 12u, 32u}) {
            uint8_t out[uart::kMaxRequestLength];
            uart::Request r;
            size_t n = uart::BuildReadRequest(reg, 31, reg, len, out);
            ASSERT_TRUE(uart::ParseRequest(out, n, &r));
            EXPECT_EQ(r.sequence, reg);
            EXPECT_EQ(r.address, 31);
            EXPECT_EQ(r.reg, reg);
            EXPECT_FALSE(r.write);
            EXPECT_EQ(r.len, len);

            n = uart::BuildWriteRequest(7, 31, reg, data, len, out);
            ASSERT_TRUE(uart::ParseRequest(out, n, &r));
            EXPECT_TRUE(r.write);
            EXPECT_EQ(r.reg, reg);
            EXPECT_EQ(Bytes(r.data, r.data + r.len), Bytes(data, data + len));
        }
    }
}

TEST(UartFrame, DamagedRequestsAreRefused) {
    uint8_t good[uart::kMaxRequestLength];
    const uint8_t data[] = {1, 2, 3};
    const size_t n = uart::BuildWriteRequest(1, 31, 4, data, 3, good);
    struct Case {
        const char* what;
        size_t index;
        uint8_t value;
        size_t length;
    };
    const Case cases[] = {
        {"marker", uart::kReqMarker, 0xC6, n},
        {"count", uart::kReqCount, 5, n},
        {"check", n - 1, static_cast<uint8_t>(good[n - 1] ^ 1), n},
        {"data", uart::kReqData, 9, n},
        {"truncated", 0, 0xC7, n - 1},
    };
    // Each row spoils one thing in a fresh copy. The truncated row writes the marker's own value
    // back, so that only its length differs.
    for (const Case& c : cases) {
        Bytes frame(good, good + n);
        frame[c.index] = c.value;
        uart::Request r;
        EXPECT_FALSE(uart::ParseRequest(frame.data(), c.length, &r)) << c.what;
    }
}

TEST(UartFrame, ReplyChecks) {
    const uint8_t data[] = {0x10, 0x7E, 0x30};
    uint8_t good[uart::kMaxReplyLength];
    // The length byte 04 counts the three data bytes and the check byte after them.
    const size_t n = uart::BuildReadReply(9, data, 3, good);
    ASSERT_EQ(Bytes(good, good + n), (Bytes{0x38, 0x09, 0x00, 0x04, 0x10, 0x7E, 0x30, uart::CheckByte(data, 3)}));
    struct Case {
        const char* what;
        size_t index;
        uint8_t value;
        size_t length;
        bool ok;
    };
    const Case cases[] = {
        {"as sent", 0, 0x38, n, true},
        {"marker", uart::kRepMarker, 0x39, n, false},
        {"sequence", uart::kRepSequence, 8, n, false},
        {"payload length", uart::kRepLength, 3, n, false},
        {"check byte", n - 1, static_cast<uint8_t>(good[n - 1] ^ 0x80), n, false},
        {"data byte", uart::kRepPayload, 0x11, n, false},
        // A frame that announces more payload than it holds is never read
        // past its end.
        {"truncated", 0, 0x38, n - 1, false},
        {"trailing byte", n, 0x00, n + 1, true},
    };
    for (const Case& c : cases) {
        // One byte larger than the longest reply, so the trailing byte row has a place to write at
        // index n.
        uint8_t frame[uart::kMaxReplyLength + 1] = {};
        std::copy(good, good + n, frame);
        frame[c.index] = c.value;
        uint8_t out[3] = {};
        // The caller names the sequence byte (9) and data length (3) it expects; a reply that is
        // sound in itself but answers another request must fail too.
        EXPECT_EQ(uart::ReadReplyOk(frame, c.length, 9, 3, out), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(Bytes(out, out + 3), Bytes(data, data + 3));
        }
    }
}

// A write reply carries a single payload byte and no data: FF is the one value accepted here, and
// FE in its place fails the write.
TEST(UartFrame, WriteReplyChecks) {
    uint8_t good[8];
    const size_t n = uart::BuildWriteReply(4, good);
    ASSERT_EQ(Bytes(good, good + n), (Bytes{0x38, 0x04, 0x00, 0x01, 0xFF}));
    EXPECT_TRUE(uart::WriteReplyOk(good, n, 4));
    EXPECT_FALSE(uart::WriteReplyOk(good, n, 5));
    EXPECT_FALSE(uart::WriteReplyOk(good, n - 1, 4));
    good[uart::kRepPayload] = 0xFE;
    EXPECT_FALSE(uart::WriteReplyOk(good, n, 4));
}

// Every frame the deframer hands out for a byte stream.
std::vector<Bytes> Deframe(const Bytes& stream) {
    uart::Deframer d;
    std::vector<Bytes> frames;
    // Feed returns true on the byte that completes a frame, and the frame is copied out before the
    // next byte goes in.
    for (uint8_t b : stream)
        if (d.Feed(b)) frames.emplace_back(d.Frame(), d.Frame() + d.FrameLength());
    return frames;
}

TEST(UartDeframer, CutsStreams) {
    struct Case {
        const char* what;
        Bytes stream;
        std::vector<Bytes> frames;
    };
    const Bytes a = {0x38, 0x01, 0x00, 0x02, 0xAA, 0x55};
    const Bytes b = {0x38, 0x02, 0x00, 0x01, 0xFF};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // Both frames contain neither 7E nor 7D, so their wire form is just the frame between two
    // flags and the rows can add noise at known places.
    const Bytes wa = uart::StuffFrame(a.data(), a.size());
    const Bytes wb = uart::StuffFrame(b.data(), b.size());
    const Case cases[] = {
        {"one frame", wa, {a}},
        {"noise before the first flag", cat({{0x11, 0x38, 0x22, 0x7D}, wa}), {a}},
        {"frames back to back", cat({wa, wb}), {a, b}},
        {"runs of flags between frames", cat({{0x7E, 0x7E}, wa, {0x7E, 0x7E, 0x7E}, wb}), {a, b}},
        {"noise between frames", cat({wa, {0x38, 0x01, 0x02, 0x03}, wb}), {a, b}},
        {"escaped bytes between frames", cat({wa, {0x7D, 0x5E, 0x7D, 0x5D}, wb}), {a, b}},
        {"escapes in a frame", {0x7E, 0x38, 0x7D, 0x5E, 0x7D, 0x5D, 0x00, 0x7E}, {{0x38, 0x7E, 0x7D, 0x00}}},
        // 7D 41 is no escape: the frame is abandoned at that point, its
        // closing flag reopens, and the next frame comes through whole.
        {"broken escape", cat({{0x7E, 0x38, 0x01, 0x00, 0x7D, 0x41, 0x03, 0x04, 0x7E}, wb}), {b}},
        {"escape then flag", cat({{0x7E, 0x38, 0x01, 0x00, 0x7D, 0x7E}, wb}), {b}},
        {"stray escape before a frame", cat({{0x7D}, wa}), {a}},
        {"too short to be a frame", cat({{0x7E, 0x38, 0x01, 0x7E}, wb}), {b}},
        {"overlong frame", cat({{0x7E}, Bytes(300, 0x11), {0x7E}, wb}), {b}},
        {"frame without its closing flag", cat({{0x7E, 0x38, 0x01, 0x00}}), {}},
    };
    // A closing flag does not open the next frame after a good one, which is why plain bytes
    // between two frames are dropped. After a bad frame the following one must still come through,
    // so one damaged reply never costs two.
    for (const Case& c : cases) EXPECT_EQ(Deframe(c.stream), c.frames) << c.what;
}

TEST(UartDeframer, ResetForgetsAFrameInProgress) {
    uart::Deframer d;
    // An opening flag and three bytes leave the deframer in the middle of a frame, as when a port
    // goes away during a reply.
    for (uint8_t x : Bytes{0x7E, 0x38, 0x01, 0x02}) EXPECT_FALSE(d.Feed(x));
    d.Reset();
    // Without the reset this flag would close the old collection and the
    // reply after it would be dropped.
    const Bytes b = {0x38, 0x02, 0x00, 0x01, 0xFF};
    std::vector<Bytes> frames;
    for (uint8_t x : uart::StuffFrame(b.data(), b.size()))
        if (d.Feed(x)) frames.emplace_back(d.Frame(), d.Frame() + d.FrameLength());
    EXPECT_EQ(frames, std::vector<Bytes>{b});
}

}  // namespace
