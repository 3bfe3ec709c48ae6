/*
 * Pins down the bytes of the socket link's requests and replies in memory, with no connection
 * involved. The builders are compared with literal bytes, and a refused request shows as a length
 * of 0. The stream parser is fed requests made by the same builder, so its test relies on the
 * literal cases for the layout itself.
 */
#include "link/socket_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A refused request comes back as an empty vector. Empty data is passed as a null pointer, which
// reads accept; for a write, data must hold len bytes, because its own size is not passed on.
std::vector<uint8_t> Request(uint8_t address, uint8_t reg, bool write, uint32_t len, std::vector<uint8_t> data = {}) {
    uint8_t out[kSocketMaxRequest] = {};
    const size_t n = BuildSocketRequest(address, reg, write, len, data.empty() ? nullptr : data.data(), out);
    return {out, out + n};
}

TEST(SocketFrame, GoldenRequests) {
    struct Case {
        const char* what;
        std::vector<uint8_t> built;
        std::vector<uint8_t> expected;
    };
    // After the marker comes address << 3, plus 2 for a write, plus the register's top bit; then
    // the register's low three bits << 5, plus length - 1. Writing 1 byte to register 9 at 31
    // gives 0xF8 | 2 | 1 = 0xFB and 1 << 5 | 0 = 0x20. The last byte inverts the XOR of all bytes
    // after the marker: ~(0xFB ^ 0x20 ^ 0x55) = 0x71.
    const Case cases[] = {
        {"read 2 bytes of register 1 at 31", Request(31, 1, false, 2), {0xFF, 0xFE, 0xFD, 0xF8, 0x21, 0x26}},
        {"write 0x55 to register 9 at 31", Request(31, 9, true, 1, {0x55}), {0xFF, 0xFE, 0xFD, 0xFB, 0x20, 0x55, 0x71}},
        {"identify command", Request(31, 0, true, 2, {0x04, 0xFB}),
         {0xFF, 0xFE, 0xFD, 0xFA, 0x01, 0x04, 0xFB, static_cast<uint8_t>(~(0xFA ^ 0x01 ^ 0x04 ^ 0xFB))}},
        {"read 32 bytes of register 15 at 0", Request(0, 15, false, 32),
         {0xFF, 0xFE, 0xFD, 0x01, 0xFF, static_cast<uint8_t>(~(0x01 ^ 0xFF))}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.built, c.expected) << c.what;
}

TEST(SocketFrame, RefusesBadArguments) {
    uint8_t out[kSocketMaxRequest];
    const uint8_t data[33] = {};
    // Each call breaks one rule: length 1 to 32, address at most 31, register at most 15, data
    // present for a write.
    EXPECT_EQ(BuildSocketRequest(31, 0, false, 0, nullptr, out), 0u);
    EXPECT_EQ(BuildSocketRequest(31, 0, true, 33, data, out), 0u);
    EXPECT_EQ(BuildSocketRequest(32, 0, false, 1, nullptr, out), 0u);
    EXPECT_EQ(BuildSocketRequest(31, 16, false, 1, nullptr, out), 0u);
    EXPECT_EQ(BuildSocketRequest(31, 0, true, 2, nullptr, out), 0u);
}

TEST(SocketFrame, ReplyChecks) {
    const std::vector<uint8_t> read3 = {0xFF, 0xFE, 0xFD, 1, 2, 3};
    EXPECT_TRUE(IsSocketReadReply(read3.data(), read3.size(), 3));
    EXPECT_FALSE(IsSocketReadReply(read3.data(), read3.size(), 4)) << "short reply must not pass";
    const std::vector<uint8_t> badMarker = {0xFF, 0xFE, 0xFC, 1, 2, 3};
    EXPECT_FALSE(IsSocketReadReply(badMarker.data(), badMarker.size(), 3));
    const std::vector<uint8_t> ack = {0xFF, 0xFE, 0xFD, 0xFF};
    const std::vector<uint8_t> nak = {0xFF, 0xFE, 0xFD, 0x00};
    EXPECT_TRUE(IsSocketWriteReply(ack.data(), ack.size()));
    EXPECT_FALSE(IsSocketWriteReply(nak.data(), nak.size()));
    // The fourth byte in memory is still 0xFF, so only the size of 3 can make this fail.
    EXPECT_FALSE(IsSocketWriteReply(ack.data(), 3));
}

TEST(SocketFrame, ServiceCutsRequestsOutOfAStream) {
    // junk, a good write, a read whose check byte is wrong, a good read, half a request
    std::vector<uint8_t> stream = {0x00, 0xFF, 0x12};
    const auto write = Request(31, 9, true, 1, {0x55});
    auto badRead = Request(31, 1, false, 2);
    // Turns the check byte 0x26 into 0x27 and leaves the framing intact.
    badRead.back() ^= 0x01;
    const auto read = Request(31, 1, false, 2);
    stream.insert(stream.end(), write.begin(), write.end());
    stream.insert(stream.end(), badRead.begin(), badRead.end());
    stream.insert(stream.end(), read.begin(), read.end());
    stream.insert(stream.end(), {0xFF, 0xFE, 0xFD, 0xFB});

    std::vector<SocketRequest> frames;
    int badChecks = 0;
    size_t pos = 0;
    for (;;) {
        SocketRequest r;
        size_t consumed = 0;
        const SocketParse p = ParseSocketRequest(stream.data() + pos, stream.size() - pos, &r, &consumed);
        // Advance before testing the result, so bytes skipped by the final call count too. Of 26
        // bytes, pos must end at 22.
        pos += consumed;
        if (p == SocketParse::kNeedMore) break;
        if (p == SocketParse::kFrame) frames.push_back(r);
        if (p == SocketParse::kBadCheck) ++badChecks;
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(badChecks, 1);
    EXPECT_EQ(stream.size() - pos, 4u) << "the unfinished request stays for the next receive";
    EXPECT_TRUE(frames[0].write);
    EXPECT_EQ(frames[0].address, 31);
    EXPECT_EQ(frames[0].reg, 9);
    EXPECT_EQ(frames[0].length, 1);
    EXPECT_EQ(frames[0].data[0], 0x55);
    EXPECT_FALSE(frames[1].write);
    EXPECT_EQ(frames[1].reg, 1);
    EXPECT_EQ(frames[1].length, 2);
}

TEST(SocketFrame, Replies) {
    uint8_t out[kSocketMaxReply];
    const uint8_t data[2] = {0xAA, 0x55};
    // A read reply is the marker and the data, with no length or check byte: 3 + 2 = 5.
    ASSERT_EQ(BuildSocketReadReply(data, 2, out), 5u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{0xFF, 0xFE, 0xFD, 0xAA, 0x55}));
    ASSERT_EQ(BuildSocketWriteReply(out), 4u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xFF, 0xFE, 0xFD, 0xFF}));
}

}  // namespace
