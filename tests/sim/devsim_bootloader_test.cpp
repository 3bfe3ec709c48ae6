// The simulated boot loader, driven in-process: on its own, and by the
// tool's programming sequence through the multiplexer's direct link.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/device_base.h"
#include "link/firmware_layout.h"
#include "sim/devsim/bootloader_handler.h"
#include "sim/devsim/sim_controller.h"
#include "sim/devsim/version_stamp.h"

namespace devsim {
namespace {

// Makes a write request as the bus would carry it. The bytes are copied into the request's
// existing storage, which is not resized here, so callers keep the data within it and within what
// the one-byte length can state.
BusRequest Write(uint8_t reg, std::vector<uint8_t> data) {
    BusRequest r;
    r.address = 31;
    r.reg = reg;
    r.write = true;
    r.length = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), r.data.begin());
    return r;
}

BusRequest Read(uint8_t reg, uint8_t length) {
    BusRequest r;
    r.address = 31;
    r.reg = reg;
    r.length = length;
    return r;
}

// Carries the multiplexer's transactions to the simulated controller.
class SimBus : public CDeviceLinkDirect {
public:
    explicit SimBus(SimController& controller) : controller_(controller) {}
    int DirectRead(uint8_t address, uint8_t reg, uint8_t* buffer, uint32_t len) override {
        BusRequest r = Read(reg, static_cast<uint8_t>(len));
        r.address = address;
        const Outcome o = controller_.Transact(r);
        if (!o.reply) return 0;
        std::memcpy(buffer, o.data.data(), len);
        return 1;
    }
    int DirectWrite(uint8_t address, uint8_t reg, const uint8_t* data, uint32_t len, uint32_t) override {
        BusRequest r = Write(reg, std::vector<uint8_t>(data, data + len));
        r.address = address;
        return controller_.Transact(r).reply ? 1 : 0;
    }

private:
    SimController& controller_;
};

// A simulated controller with a boot loader attached, started either in the application or in the
// loader. The controller owns the handler; the plain pointer is kept only so that tests can look
// at the flash.
struct Rig {
    explicit Rig(BootLoaderConfig config, BootLoaderFaults faults = {}, bool inLoader = false) {
        DeviceState state;
        state.deviceType = 2;
        state.inBootLoader = inLoader;
        controller = std::make_unique<SimController>(state, CoreBehaviour{}, FaultPlan{});
        // Overrides whatever restart time the caller's config holds, so tests that restart the
        // controller can wait a short, known time.
        config.restartMs = 20;
        auto h = std::make_unique<BootLoaderHandler>(config, faults);
        // Taken before the move, after which h is empty. It stays valid as long as the controller
        // does.
        loader = h.get();
        controller->AddHandler(std::move(h));
    }
    // Tells only whether the controller answered; tests that need the answer's bytes call Transact
    // themselves.
    bool Ok(const BusRequest& r) { return controller->Transact(r).reply; }
    std::unique_ptr<SimController> controller;
    BootLoaderHandler* loader = nullptr;
};

const std::vector<uint8_t> kKey = {loader::kEraseKey[0], loader::kEraseKey[1]};

TEST(DevsimBootLoader, AnswersOnlyInTheLoaderAndOnlyToTheRightKey) {
    BootLoaderConfig quick;
    quick.eraseWait = 0;
    struct Row {
        const char* what;
        bool inLoader;
        BusRequest request;
        bool answered;
    };
    // Silence is how the loader refuses, so each row states just whether a reply comes.
    const Row rows[] = {
        {"timing in the application", false, Read(1, 2), false},
        {"timing in the loader", true, Read(1, 2), true},
        {"info in the loader", true, Read(5, 4), true},
        {"wrong erase key", true, Write(2, {0x12, 0x34}), false},
        {"erase key", true, Write(2, kKey), true},
        {"block before any erase", true, Write(4, std::vector<uint8_t>(32, 0)), false},
        {"block number", true, Write(3, {1, 0}), true},
        {"page header to a simple loader", true, Write(6, std::vector<uint8_t>(8, 1)), false},
    };
    // A new rig for each row, because an accepted request changes the loader: after the erase key,
    // the row that sends a block before any erase would no longer test that.
    for (const Row& row : rows) {
        Rig rig(quick, {}, row.inLoader);
        EXPECT_EQ(rig.Ok(row.request), row.answered) << row.what;
    }
}

// While erasing, the loader answers neither reads nor writes. The block number is refused here
// although the table above shows it accepted without an erase, so the silence is due to the erase
// under way.
TEST(DevsimBootLoader, SimpleLoaderIsSilentWhileItErases) {
    BootLoaderConfig config;
    config.eraseWait = 0;
    config.eraseMs = 200;
    Rig rig(config, {}, true);
    ASSERT_TRUE(rig.Ok(Write(2, kKey)));
    EXPECT_FALSE(rig.Ok(Read(0, 4)));
    EXPECT_FALSE(rig.Ok(Write(3, {0, 0})));
    // Waits 100 ms longer than the 200 ms erase, leaving room for a slow machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(rig.Ok(Read(0, 4)));
    EXPECT_TRUE(rig.Ok(Write(3, {0, 0})));
    EXPECT_TRUE(rig.Ok(Write(4, std::vector<uint8_t>(32, 0x42))));
    // The flash holds exactly the one block written, so it covers no more than what has been
    // programmed.
    EXPECT_EQ(rig.loader->Flash(), std::vector<uint8_t>(32, 0x42));
}

TEST(DevsimBootLoader, PagedLoaderReportsTheBlocksItStillMisses) {
    // Small pages and no delays, so that the missing-block mask and the flash offsets can be
    // followed by hand.
    BootLoaderConfig config;
    config.scheme = BootLoaderConfig::Scheme::kPaged;
    config.eraseMs = 0;
    config.blocksPerPage = 4;
    config.pageBlockSize = 2;
    config.pageProgramMs = 0;
    Rig rig(config, {}, true);
    ASSERT_TRUE(rig.Ok(Write(2, kKey)));
    EXPECT_EQ(rig.controller->Transact(Read(6, 1)).data, std::vector<uint8_t>{0});
    // The mask 0x7 announces blocks 0, 1 and 2 of the page, and 8 is the page's offset in the
    // flash.
    const loader::PageHeader header{0x7, 8};
    const auto bytes = header.Encode();
    ASSERT_TRUE(rig.Ok(Write(6, std::vector<uint8_t>(bytes.begin(), bytes.end()))));
    // The expected reply is one leading zero byte followed by the eight bytes of the header as
    // sent, so the tool can check what arrived.
    std::vector<uint8_t> echo(9, 0);
    std::copy(bytes.begin(), bytes.end(), echo.begin() + 1);
    EXPECT_EQ(rig.controller->Transact(Read(6, 9)).data, echo);
    std::vector<uint8_t> record(32, 0xFF);
    // The first byte is the block's number and the data follows. With blocks of two bytes only
    // 0xA1 and 0xA2 count; the rest of the record is filler.
    record[0] = 1, record[1] = 0xA1, record[2] = 0xA2;
    ASSERT_TRUE(rig.Ok(Write(7, record)));
    // Block 1 has arrived, so its bit leaves the mask: 0x7 without 0x2 is 0x5. It comes after the
    // leading byte, lowest byte first.
    EXPECT_EQ(rig.controller->Transact(Read(6, 5)).data, (std::vector<uint8_t>{0, 0x5, 0, 0, 0}));
    record[0] = 3;  // not in the page
    EXPECT_FALSE(rig.Ok(Write(7, record)));
    // Block 1 of a page at offset 8 with 2-byte blocks lands at 10.
    const auto& flash = rig.loader->Flash();
    // The block's two bytes end at 8 + 1 * 2 + 2 = 12, and the flash reaches no further than that.
    ASSERT_EQ(flash.size(), 12u);
    EXPECT_EQ(flash[10], 0xA1);
    EXPECT_EQ(flash[11], 0xA2);
}

// After a write the new application reports the version the image is
// stamped with (or the one the options give); left without a write the old
// application runs unchanged; a swap puts another controller there.
TEST(DevsimBootLoader, NewApplicationReportsTheVersionOfItsImage) {
    struct Row {
        const char* what;
        std::string head;  // the image's first bytes
        bool write;
        std::optional<std::array<uint8_t, 3>> newVersion;
        bool swap;
        std::array<uint8_t, 3> reported;
        bool keepVersion = false;
    };
    // 36 characters and the closing zero make 37 bytes, so the image takes two blocks. The first
    // ends with the 2 after the equals sign and the second begins with .0.1, so the stamp is found
    // only if both land in the right place.
    const std::string stamp = std::string("FIRMWARE v2.0.1 devsim-version=2.0.1") + '\0';
    // No row sets the old application's version, so 1.0.0 is what the simulated state starts with.
    // Seeing it again means that the new version was not taken, whether for want of a stamp, a
    // write or a usable major.
    const Row rows[] = {
        {"stamped image", stamp, true, {}, false, {2, 0, 1}},
        {"stamp wins over the option", stamp, true, std::array<uint8_t, 3>{3, 4, 5}, false, {2, 0, 1}},
        {"no stamp, the option", "FIRMWARE", true, std::array<uint8_t, 3>{3, 4, 5}, false, {3, 4, 5}},
        {"no stamp, no option", "FIRMWARE", true, {}, false, {1, 0, 0}},
        {"a major the identity cannot carry", std::string("devsim-version=31.0.0") + '\0', true, {}, false,
         {1, 0, 0}},
        {"left without a write", stamp, false, {}, false, {1, 0, 0}},
        {"swapped when it starts", stamp, true, {}, true, {1, 0, 0}},
        {"keeps its old version (fault)", stamp, true, {}, false, {1, 0, 0}, true},
    };
    const std::array<uint8_t, kUidLength> other{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        BootLoaderConfig config;
        config.eraseWait = 0;
        config.eraseMs = 0;
        config.newVersion = row.newVersion;
        BootLoaderFaults faults;
        if (row.swap) faults.swapOnStart = other;
        faults.keepVersion = row.keepVersion;
        Rig rig(config, faults, true);
        // Copied before the restart, since the state changes in place and a swap replaces the
        // identity.
        const std::array<uint8_t, kUidLength> before = rig.controller->State().uid;
        if (row.write) {
            ASSERT_TRUE(rig.Ok(Write(2, kKey)));
            // Sends the image in blocks of 32, the last one filled up with 0xFF. For 37 bytes the
            // loop runs for blocks 0 and 1, for 8 bytes only for block 0. The number's high byte
            // can stay zero with so few blocks.
            for (uint16_t block = 0; block * 32 < row.head.size(); ++block) {
                std::vector<uint8_t> data(32, 0xFF);
                for (size_t i = 0; i < 32 && block * 32 + i < row.head.size(); ++i) data[i] = row.head[block * 32 + i];
                ASSERT_TRUE(rig.Ok(Write(3, {static_cast<uint8_t>(block), 0})));
                ASSERT_TRUE(rig.Ok(Write(4, data)));
            }
        }
        // Makes the loader leave for the application. It is sent in the row without a write too,
        // which shows that leaving alone changes no version.
        ASSERT_TRUE(rig.Ok(Write(0, {0x01, 0xFE})));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));  // its restart (20 ms)
        const DeviceState& state = rig.controller->State();
        EXPECT_FALSE(state.inBootLoader);
        EXPECT_EQ((std::array<uint8_t, 3>{state.appMajor, state.appMinor, state.appPatch}), row.reported);
        // The identity must stay the same through an ordinary restart and differ only when another
        // controller was put in its place.
        EXPECT_EQ(state.uid, row.swap ? other : before);
    }
}

// The demo service's firmware images carry their build's version, so that
// a simulated controller written with one reports it.
TEST(DevsimBootLoader, DemoFirmwareImagesCarryTheirVersion) {
#ifndef TARVEL_DEMO_CATALOGUE
    GTEST_SKIP() << "the demo catalogue is not built";
#else
    namespace fs = std::filesystem;
    // Counts the images checked, so that an empty catalogue fails at the end instead of passing
    // with nothing tested.
    int builds = 0;
    for (const auto& entry : fs::recursive_directory_iterator(TARVEL_DEMO_CATALOGUE)) {
        if (entry.path().filename() != "firmware.bin") continue;
        // The folder that holds the image is named after its version, so 2.0.1/firmware.bin must
        // carry the stamp 2.0.1.
        const std::string version = entry.path().parent_path().filename().string();
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being read as the
        // declaration of a function.
        const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        uint8_t found[3] = {};
        ASSERT_TRUE(FindVersionStamp(image.data(), image.size(), found)) << entry.path();
        EXPECT_EQ(std::to_string(found[0]) + "." + std::to_string(found[1]) + "." + std::to_string(found[2]), version)
            << entry.path();
        ++builds;
    }
    EXPECT_GT(builds, 0);
#endif
}

}  // namespace
}  // namespace devsim
