// What an adapter selector names, on every system.
#include "link/adapter_selector.h"

#include <gtest/gtest.h>

namespace {

using Kind = AdapterSelectorKind;

// Parses each text into a fresh selector and checks every field, so a value set for the wrong kind
// shows up as well. Ports 1 and 65535 are the ends of the accepted range.
TEST(AdapterSelector, KindsOfSelector) {
    struct Case {
        const char* text;
        Kind kind;
        // Filled for paths and COM ports, empty for USB names. A bare COM name gains the Windows
        // device prefix and keeps its letter case: com12 becomes \\.\com12.
        const char* node;
        uint16_t tcpPort;
    };
    const Case cases[] = {
        {"", Kind::None, "", 0},
        {"tcp:8987", Kind::LinkService, "", 8987},
        {"tcp:1", Kind::LinkService, "", 1},
        {"tcp:65535", Kind::LinkService, "", 65535},
        {"/dev/hidraw3", Kind::HidNode, "/dev/hidraw3", 0},
        {"\\\\?\\hid#vid_16c0&pid_06f5#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", Kind::HidNode,
         "\\\\?\\hid#vid_16c0&pid_06f5#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", 0},
        {"/dev/ttyACM0", Kind::SerialNode, "/dev/ttyACM0", 0},
        {"/dev/pts/4", Kind::SerialNode, "/dev/pts/4", 0},
        {"/dev/serial/by-id/usb-Vexilo_Serial_VS1-if00", Kind::SerialNode,
         "/dev/serial/by-id/usb-Vexilo_Serial_VS1-if00", 0},
        {"COM5", Kind::SerialNode, "\\\\.\\COM5", 0},
        {"com12", Kind::SerialNode, "\\\\.\\com12", 0},
        {"\\\\.\\COM7", Kind::SerialNode, "\\\\.\\COM7", 0},
        {"1-2.3", Kind::UsbName, "", 0},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)", Kind::UsbName, "", 0},
        {"VX-0001", Kind::UsbName, "", 0},
        {"COMPACT7", Kind::UsbName, "", 0},  // a serial number, not a port
        {"hidraw3", Kind::UsbName, "", 0},   // no path: a serial number
    };
    for (const Case& c : cases) {
        AdapterSelector s;
        EXPECT_EQ(ParseAdapterSelector(c.text, &s), AdapterSelectorProblem::None) << c.text;
        EXPECT_EQ(s.kind, c.kind) << c.text;
        EXPECT_EQ(s.node, c.node) << c.text;
        EXPECT_EQ(s.tcpPort, c.tcpPort) << c.text;
        // The text stays as typed even where the node was rewritten, as for COM5.
        EXPECT_EQ(s.text, c.text) << c.text;
    }
}

// A rejected text must leave a selector that allows no link and matches no adapter, whatever the
// caller does with the returned problem.
TEST(AdapterSelector, TextsThatAreNoSelector) {
    using Problem = AdapterSelectorProblem;
    // Ports 0 and 65536 lie just outside the range. The last two texts hold multi-byte characters,
    // which a check for bytes below 0x20 would miss. One literal is split in two because the hex
    // escape would otherwise swallow the digit 2 after it.
    const struct {
        const char* text;
        Problem problem;
    } cases[] = {
        {"tcp:", Problem::BadLinkServicePort},      {"tcp:0", Problem::BadLinkServicePort},
        {"tcp:65536", Problem::BadLinkServicePort}, {"tcp:80a", Problem::BadLinkServicePort},
        {"tcp:-1", Problem::BadLinkServicePort},    {"tcp:123456", Problem::BadLinkServicePort},
        {"1-2\n", Problem::ControlCharacters},      {"VX\x1b[2J", Problem::ControlCharacters},
        {"VX\xC2\x9B" "2J", Problem::ControlCharacters}, {"VX\xE2\x80\xAE", Problem::ControlCharacters},
    };
    for (const auto& [text, problem] : cases) {
        AdapterSelector s;
        EXPECT_EQ(ParseAdapterSelector(text, &s), problem) << text;
        // Nothing is used on a guess.
        EXPECT_EQ(s.kind, Kind::Unusable) << text;
        EXPECT_FALSE(s.AllowsHid() || s.AllowsSerial() || s.AllowsLinkService()) << text;
        // This place carries the readable beginnings of the bad texts, "1-2" and "VX", so a parser
        // that merely cut off the control characters would match here and fail.
        EXPECT_FALSE(s.Matches({"1-2", "VX", "/dev/hidraw0"})) << text;
    }
}

// A USB name does not tell which interface the adapter has, so it leaves both HID and serial open,
// but it rules out the link service.
TEST(AdapterSelector, TheLinksEachSelectorLeaves) {
    struct Case {
        const char* text;
        bool hid, serial, service;
    };
    const Case cases[] = {
        {"", true, true, true},
        {"tcp:8987", false, false, true},
        {"/dev/hidraw0", true, false, false},
        {"/dev/ttyUSB0", false, true, false},
        {"1-2", true, true, false},
    };
    for (const Case& c : cases) {
        AdapterSelector s;
        ParseAdapterSelector(c.text, &s);
        EXPECT_EQ(s.AllowsHid(), c.hid) << c.text;
        EXPECT_EQ(s.AllowsSerial(), c.serial) << c.text;
        EXPECT_EQ(s.AllowsLinkService(), c.service) << c.text;
    }
}

// Names are compared whole and without regard to letter case: "1-2" does not match port 1-2.3, nor
// COM50 the port COM5, while "vx-0001" matches VX-0001.
TEST(AdapterSelector, WhatASelectorMatches) {
    const AdapterPlace hub{"1-2.3", "VX-0001", "/dev/hidraw3"};
    const AdapterPlace noSerial{"1-4", "", "/dev/hidraw4"};
    const AdapterPlace windows{"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)", "VS-0007", "\\\\.\\COM5"};
    struct Case {
        const char* text;
        // A reference, so the places above have to outlive the table.
        const AdapterPlace& place;
        bool matches;
    };
    const Case cases[] = {
        {"", hub, true},
        {"1-2.3", hub, true},
        {"1-2", hub, false},  // the hub above it
        {"1-2.3.1", hub, false},
        {"VX-0001", hub, true},
        {"vx-0001", hub, true},
        {"VX-000", hub, false},
        {"/dev/hidraw3", hub, true},
        {"/dev/hidraw33", hub, false},
        {"tcp:8987", hub, false},
        // No serial number: an empty one matches nothing.
        {"1-4", noSerial, true},
        {"COM5", windows, true},
        {"\\\\.\\com5", windows, true},
        {"COM50", windows, false},
        {"pciroot(0)#pci(1400)#usbroot(0)#usb(2)", windows, true},
    };
    for (const Case& c : cases) {
        AdapterSelector s;
        // Stops at a text that does not parse, since an unusable selector matches nothing and
        // would pass the rows that expect false.
        ASSERT_EQ(ParseAdapterSelector(c.text, &s), AdapterSelectorProblem::None) << c.text;
        EXPECT_EQ(s.Matches(c.place), c.matches) << c.text << " / " << c.place.node;
    }
}

// The port path comes first as a name; without one the node is shown, minus the Windows device
// prefix.
TEST(AdapterSelector, NamesShownToTheUser) {
    EXPECT_EQ(DisplayNode("\\\\.\\COM5"), "COM5");
    EXPECT_EQ(DisplayNode("/dev/ttyACM0"), "/dev/ttyACM0");
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ((AdapterPlace{"1-2.3", "", "/dev/hidraw3"}.Name()), "1-2.3");
    EXPECT_EQ((AdapterPlace{"", "", "\\\\.\\COM5"}.Name()), "COM5");
    EXPECT_EQ((AdapterPlace{"", "", "tcp:8987"}.Name()), "tcp:8987");
}

}  // namespace
