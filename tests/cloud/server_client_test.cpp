// The real cloud client against the real firmware service: login, the
// catalogue and descriptions of the demo builds, a 16 MiB package, frames
// of the service's own accord, and reconnection after the service dies.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "cloud/ct_client.h"
#include "cloud/server_events.h"
#include "sim/server/server.h"
#include "sim/server_peer.h"

namespace {

using namespace std::chrono_literals;
using srvtest::ServerProcess;

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies the bytes, so the caller must hold the lock of the object that owns the buffer.
std::vector<uint8_t> Bytes(const CMBuffer& b) { return {b.data, b.data + b.length}; }

class ClientServerTest : public ::testing::Test {
protected:
    void StartServer(const std::string& catalogue, std::vector<std::string> args = {}, uint16_t port = 0) {
        ServerProcess::Config config;
        config.catalogue = catalogue;
        config.accountsFile = TARVEL_DEMO_ACCOUNTS;
        config.port = port;
        config.args = std::move(args);
        config.args.push_back("--quiet");
        std::string error;
        ASSERT_TRUE(server.Start(config, &error)) << error;
    }
    // The window's settings: the tool's default account, a device of the
    // given type on hardware version 1.
    void StartClient(uint16_t deviceType, const std::u16string& password = u"570918") {
        client.SetEventHandler(&srvtest::ClientEvents::Handler, &events);
        CTLoginSettings login;
        login.account = u"guest";
        login.password = password;
        login.host = "127.0.0.1";
        login.port = server.Port();
        client.SetDeviceOfInterest(deviceType, 1);
        ASSERT_EQ(client.Start(login), 1) << client.StartError();
    }

    // Members are destroyed in reverse order: the client goes first, while the event record its
    // handler points to still exists, and the server goes last.
    ServerProcess server;
    srvtest::ClientEvents events;
    CTClient client;
};

TEST_F(ClientServerTest, LogsInAndReceivesTheCatalogueAndDescriptions) {
    StartServer(TARVEL_DEMO_CATALOGUE);
    StartClient(2);
    ASSERT_TRUE(events.WaitHandled(ctwire::kLogin, 0));
    // After the login the client asks for the catalogue by itself.
    ASSERT_TRUE(events.WaitHandled(ctwire::kFirmwareList, 0));
    {
        CMLockGuard hold(client.FirmwareList().lock);
        std::vector<std::string> versions;
        for (CMNode* n = client.FirmwareList().head; n; n = n->next) {
            const auto* b = static_cast<CTResponseFirmwareNode*>(n);
            versions.push_back(std::to_string(b->major) + "." + std::to_string(b->minor) + "." + std::to_string(b->patch));
        }
        // Newest first; the debug build 2.1.0 stays out of the list.
        EXPECT_EQ(versions, (std::vector<std::string>{"2.0.1", "1.2.0", "1.0.0"}));
    }
    ASSERT_TRUE(events.WaitHandled(ctwire::kDeviceDetail, 0));
    EXPECT_EQ(client.DeviceDetail().count, 2);
    ASSERT_TRUE(events.WaitHandled(ctwire::kUserList, 0));
    EXPECT_EQ(client.UserList().count, 1);

    struct Case {
        uint16_t language;
        std::u16string text;
    };
    const Case cases[] = {
        {1033, u"Smoother idle control.\nFixes a rare start-up fault."},
        {2052, u"怠速控制更平稳。\n修复偶发的启动故障。"},
        {1036, u"Smoother idle control.\nFixes a rare start-up fault."},  // no French: English
    };
    size_t texts = 0;
    for (const auto& c : cases) {
        client.RequestFirmwareText(202, c.language);
        ASSERT_TRUE(events.WaitHandled(ctwire::kFirmwareText, 0, ++texts)) << c.language;
        CMLockGuard hold(client.FirmwareText().lock);
        ASSERT_TRUE(client.FirmwareText().firmwareText.has_value()) << c.language;
        EXPECT_EQ(*client.FirmwareText().firmwareText, c.text) << c.language;
    }
}

TEST_F(ClientServerTest, ASixteenMebibytePackageArrivesWhole) {
    StartServer(TARVEL_LARGE_CATALOGUE);
    StartClient(6);
    ASSERT_TRUE(events.WaitHandled(ctwire::kFirmwareList, 0));
    const uint8_t uid[12] = {0x54, 0x56, 0x4C, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    client.RequestFirmware(uid, 9, 0, 0);
    ASSERT_TRUE(events.WaitHandled(ctwire::kFirmwarePackage, srvtest::ClientEvents::kAnyResult, 1, 120s));
    EXPECT_EQ(events.Count(CTEventHandled, ctwire::kFirmwarePackage, 0), 1u);
    const std::string build = std::string(TARVEL_LARGE_CATALOGUE) + "/type-6/hw-1/9.0.0/";
    const auto firmware = ReadFile(build + "firmware.bin");
    const auto resource = ReadFile(build + "resource.bin");
    ASSERT_EQ(firmware.size() + resource.size(), 16u << 20);
    CMLockGuard hold(client.FirmwarePackage().lock);
    EXPECT_TRUE(Bytes(client.FirmwarePackage().firmwareImage) == firmware);
    EXPECT_TRUE(Bytes(client.FirmwarePackage().resourceImage) == resource);
}

TEST_F(ClientServerTest, PlainPackagesArriveAsKind210) {
    StartServer(TARVEL_DEMO_CATALOGUE, {"--package", "plain"});
    StartClient(3);
    ASSERT_TRUE(events.WaitHandled(ctwire::kFirmwareList, 0));
    const uint8_t uid[12] = {};
    client.RequestFirmware(uid, 1, 1, 0);
    ASSERT_TRUE(events.WaitHandled(ctwire::kFirmwarePlain, 0));
    const std::string build = std::string(TARVEL_DEMO_CATALOGUE) + "/type-3/hw-1/1.1.0/";
    CMLockGuard hold(client.FirmwarePackage().lock);
    EXPECT_TRUE(Bytes(client.FirmwarePackage().firmwareImage) == ReadFile(build + "firmware.bin"));
    EXPECT_TRUE(Bytes(client.FirmwarePackage().resourceImage) == ReadFile(build + "resource.bin"));
}

TEST_F(ClientServerTest, AWrongPasswordIsRefusedAndNothingFollows) {
    StartServer(TARVEL_DEMO_CATALOGUE);
    StartClient(2, u"000000");
    ASSERT_TRUE(events.WaitHandled(ctwire::kLogin, srv::kResultLoginRefused));
    std::this_thread::sleep_for(1500ms);  // a keep-alive or a request would have gone by now
    EXPECT_FALSE(client.LoggedIn());
    EXPECT_EQ(events.Count(CTEventRequest, ctwire::kFirmwareList), 0u);
    EXPECT_EQ(events.Count(CTEventRequest, ctwire::kUserList), 0u);
}

TEST_F(ClientServerTest, FramesOfTheServicesOwnAccordRefreshTheLists) {
    StartServer(TARVEL_DEMO_CATALOGUE, {"--control"});
    StartClient(2);
    ASSERT_TRUE(events.WaitHandled(ctwire::kFirmwareList, 0));
    EXPECT_EQ(server.Command("send 220"), "sent 220 to 1");
    EXPECT_TRUE(events.WaitHandled(ctwire::kFirmwareList, 0, 2));
    EXPECT_EQ(server.Command("send 150"), "sent 150 to 1");
    ASSERT_TRUE(events.WaitHandled(ctwire::kDeviceRecords, 0));
    EXPECT_EQ(client.DeviceRecords().count, 3);
    EXPECT_EQ(server.Command("send 300"), "sent 300 to 1");
    ASSERT_TRUE(events.WaitHandled(ctwire::kStringList, 0));
    EXPECT_EQ(client.StringList().count, 3);
}

TEST_F(ClientServerTest, ReconnectsAndLogsInAgainAfterTheServiceIsKilled) {
    StartServer(TARVEL_DEMO_CATALOGUE);
    const uint16_t port = server.Port();
    StartClient(2);
    ASSERT_TRUE(events.WaitHandled(ctwire::kLogin, 0));
    ASSERT_TRUE(events.WaitHandled(ctwire::kUserList, 0));
    ASSERT_TRUE(events.WaitHandled(ctwire::kDeviceDetail, 0));
    server.Kill();
    ASSERT_TRUE(events.WaitFor(CTEventDisconnected, 0));
    EXPECT_FALSE(client.LoggedIn());
    StartServer(TARVEL_DEMO_CATALOGUE, {}, port);
    ASSERT_TRUE(events.WaitHandled(ctwire::kLogin, 0, 2));
    // The new session answers: the lists asked for after every login arrive
    // again. (The catalogue waits for the window, which forgets the hardware
    // version at a disconnection until the device is identified again.)
    EXPECT_TRUE(events.WaitHandled(ctwire::kUserList, 0, 2));
    EXPECT_TRUE(events.WaitHandled(ctwire::kDeviceDetail, 0, 2));
    EXPECT_TRUE(client.LoggedIn());
}

}  // namespace
