// The real cloud client against the firmware service's faults: damaged
// frames, a payload length no client accepts, a connection closed inside a
// package, and a flood of frames of the service's own accord.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "cloud/ct_client.h"
#include "sim/server/server.h"
#include "cloud/server_events.h"
#include "sim/server_peer.h"

namespace {

using namespace std::chrono_literals;
using srvtest::ServerProcess;

class ServerFaultsTest : public ::testing::Test {
protected:
    void Start(std::vector<std::string> args, uint16_t deviceType = 3) {
        ServerProcess::Config config;
        config.catalogue = TARVEL_DEMO_CATALOGUE;
        config.accountsFile = TARVEL_DEMO_ACCOUNTS;
        config.args = std::move(args);
        config.args.push_back("--quiet");
        std::string error;
        ASSERT_TRUE(server.Start(config, &error)) << error;
        client.SetEventHandler(&srvtest::ClientEvents::Handler, &events);
        CTLoginSettings login;
        login.account = u"guest";
        login.password = u"570918";
        login.host = "127.0.0.1";
        login.port = server.Port();
        client.SetDeviceOfInterest(deviceType, 1);
        ASSERT_EQ(client.Start(login), 1) << client.StartError();
        ASSERT_TRUE(events.WaitHandled(ctwire::kLogin));
    }
    // The window sets the hardware version again whenever the device is
    // identified; the client forgets it at every disconnection.
    void RequestPackage() {
        client.SetDeviceOfInterest(client.DeviceType(), 1);
        const uint8_t uid[12] = {};
        client.RequestFirmware(uid, 1, 1, 0);
    }

    ServerProcess server;
    srvtest::ClientEvents events;
    CTClient client;
};

TEST_F(ServerFaultsTest, ADamagedHeaderIsSkippedAndTheNextFrameDecoded) {
    Start({"--fault", "bad-header=200", "--control"});
    // The list asked for after the login was the damaged one.
    ASSERT_TRUE(events.WaitFor(CTEventHeaderChecksum, 0));
    EXPECT_EQ(events.Count(CTEventHandled, ctwire::kFirmwareList), 0u);
    // The parser finds the next start marker: the next list arrives.
    EXPECT_EQ(server.Command("send 220"), "sent 220 to 1");
    EXPECT_TRUE(events.WaitHandled(ctwire::kFirmwareList));
    EXPECT_EQ(client.FirmwareList().count, 2);
}

TEST_F(ServerFaultsTest, ADamagedPayloadIsDroppedAndTheNextOneDecoded) {
    Start({"--fault", "bad-payload=200", "--control"});
    ASSERT_TRUE(events.WaitFor(CTEventPayloadChecksum, ctwire::kFirmwareList));
    EXPECT_EQ(events.Count(CTEventHandled, ctwire::kFirmwareList), 0u);
    EXPECT_EQ(server.Command("send 220"), "sent 220 to 1");
    EXPECT_TRUE(events.WaitHandled(ctwire::kFirmwareList));
    EXPECT_EQ(client.FirmwareList().count, 2);
}

TEST_F(ServerFaultsTest, APayloadLengthAboveTheBoundMakesTheClientStartOver) {
    Start({"--fault", "oversize=211"});
    RequestPackage();
    // The client cannot trust the stream after such a header: it drops the
    // connection, connects again and logs in.
    ASSERT_TRUE(events.WaitFor(CTEventDisconnected, 0));
    EXPECT_TRUE(events.WaitFor(CTEventHandled, ctwire::kLogin, 2));
    RequestPackage();  // the fault was spent: this one arrives
    EXPECT_TRUE(events.WaitHandled(ctwire::kFirmwarePackage, 0, 1, 30s));
    CMLockGuard hold(client.FirmwarePackage().lock);
    EXPECT_GT(client.FirmwarePackage().firmwareImage.length, 0u);
}

TEST_F(ServerFaultsTest, AConnectionClosedInsideAPackageIsMadeAgain) {
    // The request lost with the connection goes out again after the next
    // login, by itself, and is answered once.
    Start({"--fault", "close-mid=211"});
    RequestPackage();
    ASSERT_TRUE(events.WaitFor(CTEventDisconnected, 0));
    ASSERT_TRUE(events.WaitFor(CTEventHandled, ctwire::kLogin, 2));
    EXPECT_TRUE(events.WaitHandled(ctwire::kFirmwarePackage, 0, 1, 30s));
    EXPECT_EQ(client.Counters().packageResends, 1u);
}

TEST_F(ServerFaultsTest, AFloodOfFramesOfItsOwnAccordLeavesTheSessionUsable) {
    // Kinds that make the client fetch lists again, and the lists themselves.
    Start({"--flood", "2000", "--flood-kinds", "150,300,220,20,110"});
    ASSERT_TRUE(events.WaitFor(CTEventHandled, ctwire::kStringList, 400, 60s));
    EXPECT_TRUE(events.WaitFor(CTEventHandled, ctwire::kDeviceRecords, 400, 60s));
    RequestPackage();
    EXPECT_TRUE(events.WaitHandled(ctwire::kFirmwarePackage, 0, 1, 60s));
    EXPECT_TRUE(client.LoggedIn());
    EXPECT_EQ(events.Count(CTEventDisconnected, 0), 0u);
}

}  // namespace
