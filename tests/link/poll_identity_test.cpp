#include <gtest/gtest.h>

#include <array>

#include "link/device_base.h"
#include "link/device_poll.h"

namespace {

using Reply = std::array<uint8_t, kIdentityReplyLength>;

TEST(PollIdentity, DecodesTheReply) {
    struct Case {
        const char* what;
        Reply reply;
        uint8_t protocol;
        uint16_t hw;
        bool boot;
        uint8_t major, minor, patch;
        bool flagA;
    };
    // Hardware version is 12 bits over three bytes: the low two bits of byte 2, all of byte 3, the
    // top two bits of byte 4. So 0x07, 0xFF, 0xC5 gives 3 << 10 | 0xFF << 2 | 3 = 0xFFF, with
    // protocol 0x07 >> 2 = 1. The low five bits of byte 4 are the major (0xC5 gives 5), but 31
    // marks the boot loader, and then bytes 5 and 6 hold major and minor instead of minor and
    // patch.
    const Case cases[] = {
        {"boot-loader mark, loader version 1.2", {0, 3, 0x04, 0, 0x1F, 1, 2, 0, 0, 0}, 1, 0, true, 1, 2, 0, false},
        {"all hardware bits, protocol 1, major 5", {0, 6, 0x07, 0xFF, 0xC5, 3, 4, 0, 0, 0}, 1, 0xFFF, false, 5, 3, 4, false},
        {"hardware bit 11 only", {0, 1, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0}, 0, 0x800, false, 0, 0, 0, false},
        {"hardware bit 2 only", {0, 1, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0}, 0, 0x004, false, 0, 0, 0, false},
        {"hardware bit 0 only", {0, 1, 0x00, 0x00, 0x40, 0, 0, 0, 0, 0}, 0, 0x001, false, 0, 0, 0, false},
        {"protocol 63", {0, 1, 0xFC, 0x00, 0x00, 0, 0, 0, 0, 0}, 63, 0, false, 0, 0, 0, false},
        {"unused bit 5 of byte 4 is not the mark", {0, 1, 0, 0, 0x20, 7, 8, 0, 0, 0}, 0, 0, false, 0, 7, 8, false},
        {"unused bit 5 set beside the mark", {0, 1, 0, 0, 0x3F, 7, 8, 0, 0, 0}, 0, 0, true, 7, 8, 0, false},
        {"major 30 is the largest application major", {0, 1, 0, 0, 0xDE, 1, 1, 0, 0, 0}, 0, 3, false, 30, 1, 1, false},
        {"flag A", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0x41}, 0, 0, false, 0, 0, 0, true},
        {"flag A needs exactly 0x41", {0, 1, 0, 0, 0, 0, 0, 0x41, 0x41, 0x61}, 0, 0, false, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DeviceIdentity id = DecodeIdentity(c.reply.data());
        EXPECT_EQ(id.group, c.reply[0]);
        EXPECT_EQ(id.deviceType, c.reply[1]);
        EXPECT_EQ(id.loaderProtocol, c.protocol);
        EXPECT_EQ(id.hardwareVersion, c.hw);
        EXPECT_EQ(id.inBootLoader, c.boot);
        EXPECT_EQ(id.versionMajor, c.major);
        EXPECT_EQ(id.versionMinor, c.minor);
        EXPECT_EQ(id.versionPatch, c.patch);
        EXPECT_EQ(id.flagA, c.flagA);
    }
}

TEST(PollIdentity, GroupFilterAndAcceptance) {
    struct Case {
        const char* what;
        uint16_t filter;
        uint8_t group;
        uint8_t protocolByte;  // byte 2: protocol << 2
        int result;
        bool fieldsTaken;
    };
    // Filter 256 lies outside the range of a one-byte group, so it matches any group. A result of
    // 0 has two meanings: the group was filtered out and nothing is stored, or group 1 came
    // without protocol 1 and the fields are stored all the same.
    const Case cases[] = {
        {"group 0 with filter 0", 0, 0, 1 << 2, 1, true},
        {"group 2 with filter 0 is ignored", 0, 2, 1 << 2, 0, false},
        {"group 1 with protocol 2, any group: fields taken, not accepted", 256, 1, 2 << 2, 0, true},
        {"group 1 with protocol 1, any group", 256, 1, 1 << 2, 1, true},
        {"group 5 with protocol 2, any group", 256, 5, 2 << 2, 1, true},
        {"group 1 with protocol 0 and filter 1", 1, 1, 0, 0, true},
        {"group 0 with protocol 2 and filter 0", 0, 0, 2 << 2, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDeviceBase base;
        base.deviceGroupFilter = c.filter;
        // Byte 4 is 0xC3: its top two bits give the hardware version's low bits (3), its low five
        // bits major 3.
        const Reply reply = {c.group, 6, c.protocolByte, 0x12, 0xC3, 4, 5, 0, 0, 0x41};
        EXPECT_EQ(ApplyIdentity(base, reply.data()), c.result);
        if (c.fieldsTaken) {
            EXPECT_EQ(base.deviceType.load(), 6);
            EXPECT_EQ(base.loaderProtocol.load(), c.protocolByte >> 2);
            EXPECT_EQ(base.hardwareVersion.load(), (0x12 << 2) | 3);
            EXPECT_EQ(base.versionMajor.load(), 3);
            EXPECT_EQ(base.versionMinor.load(), 4);
            EXPECT_EQ(base.versionPatch.load(), 5);
            EXPECT_EQ(base.flagA.load(), 1u);
            EXPECT_EQ(base.inBootLoader.load(), 0u);
        } else {
            // The reply's values for these fields all differ from the defaults, so a field stored
            // despite the filter would show here.
            EXPECT_EQ(base.deviceType.load(), CDeviceBase::kNoDevice);
            EXPECT_EQ(base.loaderProtocol.load(), 0);
            EXPECT_EQ(base.hardwareVersion.load(), 0);
            EXPECT_EQ(base.flagA.load(), 0u);
        }
    }
}

TEST(PollIdentity, WithoutALinkNothingIsRead) {
    CDeviceBase base;
    EXPECT_EQ(base.ReadIdentity(), 0);
    EXPECT_EQ(base.ReadDeviceUid(), 0);
    EXPECT_EQ(base.deviceType.load(), CDeviceBase::kNoDevice);
}

TEST(PollIdentity, PresenceDropsARequestedWriteAndFlagA) {
    for (int online : {1, 0}) {
        SCOPED_TRACE(online);
        CDeviceBase base;
        base.StoreIdentity({.deviceType = 6, .flagA = true});
        base.linkUp = 1;
        base.deviceOnline = 1;
        const uint8_t image[1] = {0};
        ASSERT_EQ(base.RequestFirmwareWrite(1, image), 1);
        base.SetDeviceOnline(online);
        EXPECT_FALSE(base.Loader().WriteRequested());
        EXPECT_EQ(base.flagA.load(), 0u);
        EXPECT_EQ(base.deviceOnline.load(), static_cast<uint32_t>(online));
        EXPECT_EQ(base.deviceType.load(), online ? 6 : CDeviceBase::kNoDevice);
    }
}

}  // namespace
