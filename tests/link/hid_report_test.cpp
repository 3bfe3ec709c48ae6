/*
 * Pins the byte layout that the HID report builders produce and the limits that the probe and
 * report-length checks apply. The request block tests compare whole blocks, padding included, so a
 * stray byte anywhere fails. The output report test wraps such a block behind a report id, and the
 * last test decides from the two report lengths whether a transaction fits at all.
 */
#include "link/hid_report.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> Bytes(const HidRequestBlock& b) { return {b.begin(), b.end()}; }

// Zero-fills up to size, so an expected value lists just its leading bytes while the comparison
// still covers the rest.
std::vector<uint8_t> Padded(std::vector<uint8_t> head, size_t size) {
    head.resize(size, 0);
    return head;
}

// The command byte is 0xA8 because a write sets 0x80 and register 5 shifted left by 3 adds 0x28.
// The length byte holds the count minus one, so 3 data bytes give 0x02.
TEST(HidRequestBlock, WriteRegister5AtAddress31) {
    const uint8_t data[] = {0x11, 0x22, 0x33};
    EXPECT_EQ(Bytes(HidBuildRequest(31, 5, true, data, 3)),
              Padded({31, 0xA8, 0x02, 0x11, 0x22, 0x33}, kHidRequestBlockSize));
}

// The length byte still says how much to read (2 bytes give 0x01), but the 0xFF bytes passed in
// must not reach the block.
TEST(HidRequestBlock, ReadRegister4AtAddress31CarriesNoData) {
    const uint8_t ignored[] = {0xFF, 0xFF};
    EXPECT_EQ(Bytes(HidBuildRequest(31, 4, false, ignored, 2)), Padded({31, 0x20, 0x01}, kHidRequestBlockSize));
}

TEST(HidRequestBlock, FullLengthWriteFillsAllDataBytes) {
    std::vector<uint8_t> data(32);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xC0 + i);
    std::vector<uint8_t> expected = {0, 0x80, 31};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(Bytes(HidBuildRequest(0, 0, true, data.data(), 32)), expected);
}

TEST(HidRequestBlock, CommandByteTable) {
    struct Row {
        uint8_t reg;
        bool write;
        uint8_t command;
    };
    const Row rows[] = {
        {0, false, 0x00}, {0, true, 0x80},  {4, false, 0x20},  {5, true, 0xA8},
        {15, false, 0x78}, {15, true, 0xF8}, {0x1F, true, 0xF8},  // only the low 4 bits name a register
    };
    for (const Row& r : rows)
        EXPECT_EQ(HidCommandByte(r.reg, r.write), r.command) << "reg " << int(r.reg) << " write " << r.write;
}

TEST(HidOutputReport, CutOrPaddedToTheReportLength) {
    const uint8_t data[] = {0xAB};
    const HidRequestBlock block = HidBuildRequest(31, 5, true, data, 1);
    struct Row {
        int32_t length;
        std::vector<uint8_t> expected;
    };
    std::vector<uint8_t> full = {kHidReportRequest};
    full.insert(full.end(), block.begin(), block.end());
    // The full report is the id byte plus the 35-byte block, 36 in all. Zero and negative lengths
    // give an empty report.
    const Row rows[] = {
        {0, {}},
        {-1, {}},
        {1, {0x02}},
        {4, {0x02, 31, 0xA8, 0x00}},
        {36, full},
        {65, Padded(full, 65)},
    };
    for (const Row& r : rows) EXPECT_EQ(HidBuildOutputReport(block, r.length), r.expected) << r.length;
}

TEST(HidProbe, ValueIsBigEndianAndRangeIsInclusive) {
    struct Row {
        uint8_t hi, lo;
        uint16_t value;
        bool present;
    };
    // The rows straddle both bounds: 0x00FF and 0x0201 are out, 0x0100 and 0x0200 are in.
    const Row rows[] = {
        {0x00, 0xFF, 0x00FF, false}, {0x01, 0x00, 0x0100, true}, {0x01, 0x05, 0x0105, true},
        {0x02, 0x00, 0x0200, true},  {0x02, 0x01, 0x0201, false}, {0x00, 0x00, 0x0000, false},
        {0xFF, 0xFF, 0xFFFF, false},
    };
    for (const Row& r : rows) {
        const uint8_t bytes[] = {r.hi, r.lo};
        EXPECT_EQ(HidProbeValue(bytes), r.value);
        EXPECT_EQ(HidProbeInRange(HidProbeValue(bytes)), r.present) << std::hex << r.value;
    }
}

TEST(HidReportLengthsCheck, WhichTransactionsReportsCanCarry) {
    struct Row {
        int32_t input, output;
        bool write;
        uint32_t len;
        bool carried;
    };
    // A read needs 3 + len input bytes for id, status, spare and data, so 32 data bytes need 35.
    const Row rows[] = {
        {35, 36, false, 32, true},
        {65, 65, false, 32, true},
        {34, 36, true, 32, true},    // a write reads only the status
        {34, 36, false, 31, true},   // 33 bytes after the id: status, spare, 31 data
        {34, 36, false, 32, false},  // the last data byte would not be in the report
        {33, 36, true, 1, false},
        {0, 36, true, 1, false},     // capabilities unreadable
        {35, 0, true, 1, false},
        {35, 1, true, 1, true},      // a 1-byte output report carries only its id
    };
    for (const Row& r : rows)
        EXPECT_EQ(HidReportsCarry(r.input, r.output, r.write, r.len), r.carried)
            << r.input << "/" << r.output << (r.write ? " write " : " read ") << r.len;
}

}  // namespace
