/*
 * Feeds hand-built HID report descriptors to ParseHidReportLengths and checks the input and output
 * report lengths it works out. Cat joins byte groups into one descriptor, and one loop runs the
 * table rows through the parser. A length counts one id byte on top of the data and stays 0 when
 * the descriptor has no such report, so 8 input bytes give 9.
 */
#include "link/hid_descriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/hid_emulated.h"

namespace {

struct Row {
    std::string name;
    std::vector<uint8_t> descriptor;
    bool ok;
    int32_t input;
    int32_t output;
};

// 8-bit fields: report size 8.
const std::vector<uint8_t> kSize8 = {0x75, 0x08};

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(HidDescriptor, LengthsTable) {
    // In the push and pop row, size 16 times count 2 is 32 input bits, so 4 bytes plus the id make
    // 5. The pop brings back size 8, and count 2 then gives 2 output bytes plus the id, 3.
    const Row rows[] = {
        {"emulated adapter", HidAdapterDescriptor(), true, 35, 36},
        {"64-byte reports", HidAdapterDescriptor(64, 64), true, 65, 65},
        {"short status report", HidAdapterDescriptor(20, 35), true, 21, 36},
        {"long counts use two-byte items", HidAdapterDescriptor(300, 2), true, 301, 3},
        {"empty", {}, true, 0, 0},
        // Without report ids the lengths still count the id byte.
        {"no report ids", Cat({kSize8, {0x95, 0x08, 0x81, 0x02, 0x95, 0x04, 0x91, 0x02}}), true, 9, 5},
        // Bits of one report add up across items; 12 bits round up to 2 bytes.
        {"bits round up", {0x75, 0x04, 0x95, 0x03, 0x81, 0x02}, true, 3, 0},
        {"items of one report add up", Cat({kSize8, {0x85, 0x01, 0x95, 0x02, 0x81, 0x02, 0x95, 0x03, 0x81, 0x02}}),
         true, 6, 0},
        // Feature items are not input or output reports.
        {"feature only", Cat({kSize8, {0x95, 0x10, 0xB1, 0x02}}), true, 0, 0},
        // Push keeps the size, pop restores it.
        {"push and pop", {0x75, 0x08, 0xA4, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02, 0xB4, 0x95, 0x02, 0x91, 0x02}, true, 5,
         3},
        {"long item skipped", Cat({{0xFE, 0x02, 0x10, 0xAA, 0xBB}, kSize8, {0x95, 0x01, 0x81, 0x02}}), true, 2, 0},
        {"item runs past the end", {0x75, 0x08, 0x96, 0x01}, false, 0, 0},
        {"long item runs past the end", {0xFE, 0x05, 0x10, 0xAA}, false, 0, 0},
        {"pop without push", {0xB4}, false, 0, 0},
        {"huge sizes are clamped", {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02, 0x81, 0x02},
         true, INT32_MAX, 0},
    };
    for (const Row& r : rows) {
        // Starting from -1 shows that the parser writes both lengths even when it refuses, where
        // the table expects 0.
        HidReportLengths lengths{-1, -1};
        EXPECT_EQ(ParseHidReportLengths(r.descriptor.data(), r.descriptor.size(), lengths), r.ok) << r.name;
        EXPECT_EQ(lengths.input, r.input) << r.name;
        EXPECT_EQ(lengths.output, r.output) << r.name;
    }
}

TEST(HidDescriptor, DeepPushIsRefused) {
    // 0xA4 is a push, here 1000 times without a pop, so the parser has to limit its nesting depth.
    std::vector<uint8_t> d(1000, 0xA4);
    HidReportLengths lengths;
    EXPECT_FALSE(ParseHidReportLengths(d.data(), d.size(), lengths));
}

}  // namespace
