// The bytes the boot-loader steps put on the bus, as the loaders expect them.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "link/device_base.h"
#include "link/firmware_layout.h"

namespace {

// A read has no data of its own to record, so its length stands in the bytes field: a 4-byte read
// is logged as {4} with a settle delay of 0.
struct Transaction {
    bool write;
    uint8_t reg;
    std::vector<uint8_t> bytes;  // written bytes, or the length of a read as one byte
    uint32_t settleMs;
    bool operator==(const Transaction&) const = default;
};

// Takes every write and answers every read with zeros, recording both;
// only the loader information names the paged scheme.
class RecordingLink : public CDeviceLinkDirect {
public:
    int DirectRead(uint8_t, uint8_t reg, uint8_t* buffer, uint32_t len) override {
        log.push_back({false, reg, {static_cast<uint8_t>(len)}, 0});
        std::fill(buffer, buffer + len, 0);
        if (reg == loader::kRegInfo && len == loader::kInfoLength) {
            buffer[0] = loader::kInfoMarker;
            buffer[1] = loader::kInfoPaged;
            buffer[2] = 4;
            buffer[3] = 30;
        }
        return 1;
    }
    int DirectWrite(uint8_t, uint8_t reg, const uint8_t* data, uint32_t len, uint32_t settleMs) override {
        log.push_back({true, reg, std::vector<uint8_t>(data, data + len), settleMs});
        return 1;
    }
    std::vector<Transaction> log;
};

// 120 is 0x78 and 240 is 0xF0, each in the first offset byte. The last row uses four different
// bytes, so a swapped order cannot go unnoticed.
TEST(FirmwareLayout, PageHeaderIsMaskThenOffsetLowByteFirst) {
    struct Row {
        loader::PageHeader header;
        std::array<uint8_t, 8> bytes;
    };
    const Row rows[] = {
        {{0xF, 120}, {0x0F, 0, 0, 0, 0x78, 0, 0, 0}},
        {{0x1, 240}, {0x01, 0, 0, 0, 0xF0, 0, 0, 0}},
        {{0xFFFFFFFF, 0x01020304}, {0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.header.Encode(), row.bytes);
        const auto back = loader::PageHeader::Decode(row.bytes.data());
        EXPECT_EQ(back.mask, row.header.mask);
        EXPECT_EQ(back.offset, row.header.offset);
    }
}

// 32 is the case to watch: shifting a 32-bit value by 32 is undefined in C++, so the full mask
// cannot come from a plain shift and subtract.
TEST(FirmwareLayout, LowBitsCoverTheWholeMask) {
    EXPECT_EQ(loader::LowBits(0), 0u);
    EXPECT_EQ(loader::LowBits(1), 0x1u);
    EXPECT_EQ(loader::LowBits(4), 0xFu);
    EXPECT_EQ(loader::LowBits(31), 0x7FFFFFFFu);
    EXPECT_EQ(loader::LowBits(32), 0xFFFFFFFFu);
}

TEST(FirmwareWire, StepsWriteTheirRegistersWithTheirSettleDelays) {
    RecordingLink link;
    CDeviceBase device;
    device.directLink = &link;

    EXPECT_EQ(device.SetBlockNumber(0x1234), 1);
    uint8_t block[32];
    for (int i = 0; i < 32; ++i) block[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(device.WriteBlock(4, block, 0), 1);
    EXPECT_EQ(device.ReadLoaderTiming(), 1);
    EXPECT_EQ(device.ReadLoaderInfo(), 1);    // the paged scheme
    EXPECT_EQ(device.EraseApplication(), 1);  // the paged loader reports 0: erase done

    const std::vector<Transaction> expected = {
        {true, 3, {0x34, 0x12}, 2}, {true, 4, std::vector<uint8_t>(block, block + 32), 0},
        {false, 1, {2}, 0},         {false, 5, {4}, 0},
        {true, 2, {0xE5, 0x1A}, 5},  // the erase key
        {false, 6, {1}, 0},
    };
    EXPECT_EQ(link.log, expected);
}

TEST(FirmwareWire, CommandsAreTheOperationByteAndItsComplement) {
    RecordingLink link;
    CDeviceBase device;
    device.directLink = &link;
    FirmwareTiming quick;
    quick.leavePause = std::chrono::milliseconds(1);
    device.Loader().SetTiming(quick);
    device.StoreIdentity({.inBootLoader = true});
    device.LeaveBootLoader();  // the zero identity replies never show the loader mark
    ASSERT_FALSE(link.log.empty());
    EXPECT_EQ(link.log.front(), (Transaction{true, 0, {0x01, 0xFE}, 20}));
}

}  // namespace
