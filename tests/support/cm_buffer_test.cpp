/*
 * Drives a growable byte buffer through its public fields: appends raise length and capacity,
 * reads move readPos towards length, and Assign or Free set that state anew. The tests share no
 * buffer.
 */
#include "support/cm_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> Bytes(const CMBuffer& b) { return std::vector<uint8_t>(b.data, b.data + b.length); }

TEST(CMBuffer, AppendGrowsToNeedPlus64) {
    CMBuffer b;
    const uint8_t zeros[64] = {};
    b.Append(zeros, 10);
    EXPECT_EQ(b.capacity, 74u);
    EXPECT_EQ(b.length, 10u);
    b.Append(zeros, 64);  // 74 fits exactly: no growth
    EXPECT_EQ(b.capacity, 74u);
    // Needs 75 bytes where 74 are held, so capacity becomes 75 + 64 = 139.
    b.Append(zeros, 1);
    EXPECT_EQ(b.capacity, 75u + 64u);
}

TEST(CMBuffer, AppendText) {
    CMBuffer b;
    // Empty text stores not even a terminator, while "ab" takes two 16-bit units and a zero unit.
    b.AppendText(u"");
    EXPECT_EQ(b.length, 0u);
    EXPECT_EQ(b.capacity, 0u);
    b.AppendText(u"ab");
    EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{0x61, 0, 0x62, 0, 0, 0}));
}

TEST(CMBuffer, TakeClampsAtLength) {
    CMBuffer b;
    const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    b.Append(ten, 10);
    b.readPos = 4;
    // Only 6 bytes remain after position 4, so readPos stops at 10, not 12.
    uint8_t* p = b.Take(8);
    EXPECT_EQ(p, b.data + 4);
    EXPECT_EQ(b.readPos, 10);
    CMBuffer empty;
    EXPECT_EQ(empty.Take(4), nullptr);
    EXPECT_EQ(empty.readPos, 0);
}

TEST(CMBuffer, ReadsAreLittleEndianAndNeverPastLength) {
    CMBuffer b;
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    b.Append(bytes, 5);
    EXPECT_EQ(b.ReadU32(), 0x04030201u);
    EXPECT_EQ(b.readPos, 4);
    // One byte left: too few for either read.
    EXPECT_EQ(b.ReadU16(), 0u);
    EXPECT_EQ(b.ReadU32(), 0u);
    EXPECT_EQ(b.readPos, 4);
    // Leaves exactly two bytes, 0x04 and 0x05: a read may end right at length.
    b.readPos = 3;
    EXPECT_EQ(b.ReadU16(), 0x0504u);
    CMBuffer empty;
    EXPECT_EQ(empty.ReadU16(), 0u);
    EXPECT_EQ(empty.ReadU32(), 0u);
}

TEST(CMBuffer, AssignAndFree) {
    CMBuffer b;
    const uint8_t bytes[] = {7, 8, 9};
    b.Append(bytes, 3);
    b.readPos = 2;
    b.Assign(nullptr, 0);  // zero bytes: unchanged
    EXPECT_EQ(b.length, 3u);
    EXPECT_EQ(b.readPos, 2);
    b.Assign(bytes, 2);
    EXPECT_EQ(b.length, 2u);
    // Sized afresh as 2 + 64, not kept at the 67 from Append.
    EXPECT_EQ(b.capacity, 66u);
    EXPECT_EQ(b.readPos, 0);
    b.Free();
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.length, 0u);
    EXPECT_EQ(b.capacity, 0u);
    EXPECT_EQ(b.readPos, 0);
}

TEST(CMBuffer, AppendThatWouldOverflowStoresNothing) {
    CMBuffer b;
    const uint8_t bytes[] = {1};
    b.Append(bytes, 1);
    // 1 + UINT32_MAX wraps to 0 in 32 bits, so the call must refuse before reading the one-byte
    // source.
    EXPECT_EQ(b.Append(bytes, UINT32_MAX), 0);
    EXPECT_EQ(b.length, 1u);
}

}  // namespace
