/*
 * Drives CDeviceBase directly, with no link threads, and compares its return values, its atomics
 * and the listener calls it makes. The fixture registers one listener for everything and one for
 * device type 3. Both feed a single event list, so a test checks the order across listeners as
 * well as the content. State builds up within a test through OnLinkState, StoreIdentity and
 * SetDeviceOnline, so the order of those calls matters.
 */
#include "link/device_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Event {
    std::string who;
    int32_t code;
    int32_t value;
    bool operator==(const Event&) const = default;
};

// A multiplexer whose threads are never started; the tests play the links.
class DeviceBaseTest : public ::testing::Test {
protected:
    // The context is a pair of fixture and label, which lets one static function serve both
    // registrations. It must be exactly the pair type cast to here.
    static void Record(int32_t code, int32_t value, void* context) {
        auto* self = static_cast<std::pair<DeviceBaseTest*, std::string>*>(context);
        self->first->events.push_back({self->second, code, value});
    }

    void SetUp() override {
        base.SetGlobalListener(&Record, &global);
        base.SetListener(3, &Record, &type3);
    }

    CDeviceBase base;
    std::vector<Event> events;
    std::pair<DeviceBaseTest*, std::string> global{this, "global"};
    std::pair<DeviceBaseTest*, std::string> type3{this, "type3"};
};

TEST_F(DeviceBaseTest, TransactionsFailBeforeAnyLinkConnects) {
    uint8_t buf[4] = {};
    EXPECT_EQ(base.linkKind.load(), LinkNone);
    EXPECT_EQ(base.LinkRead(0, buf, 4), 0);
    EXPECT_EQ(base.LinkWrite(0, buf, 2, 0), 0);
}

TEST_F(DeviceBaseTest, ArbitrationTable) {
    struct Step {
        int connected;
        uint32_t kind;
        int result;
        uint32_t linkUp;
        uint32_t linkKind;
    };
    // The rows run in order on one object, so each starts from the state the previous one left.
    // After a link goes down the kind stays HID, yet the last row shows another link can then take
    // over.
    const Step steps[] = {
        {1, LinkHid, 1, 1, LinkHid},     // first link up becomes current
        {1, LinkUart, 0, 1, LinkHid},    // another link is refused
        {1, LinkHid, 0, 1, LinkHid},     // current link up again: no change
        {0, LinkSocket, 0, 1, LinkHid},  // a non-current link cannot take it down
        {0, LinkHid, 1, 0, LinkHid},     // current link down: kind stays
        {0, LinkHid, 0, 0, LinkHid},     // down again: nothing
        {1, LinkSocket, 1, 1, LinkSocket},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(base.OnLinkState(s.connected, s.kind), s.result);
        EXPECT_EQ(base.linkUp.load(), s.linkUp);
        EXPECT_EQ(base.linkKind.load(), s.linkKind);
    }
    // Only the three rows with result 1 notify, and the value is the new up state.
    EXPECT_EQ(events, (std::vector<Event>{{"global", NotifyLinkState, 1},
                                          {"global", NotifyLinkState, 0},
                                          {"global", NotifyLinkState, 1}}));
}

TEST_F(DeviceBaseTest, LinkDownWhileOnlineReportsLossToTypeAndGlobal) {
    base.OnLinkState(1, LinkSocket);
    base.StoreIdentity({.deviceType = 3});
    base.SetDeviceOnline(1);
    // Drops the events of connecting and going online, so only those of the loss are compared.
    events.clear();
    base.OnLinkState(0, LinkSocket);
    EXPECT_EQ(events, (std::vector<Event>{{"type3", NotifyLinkState, 0},
                                          {"global", NotifyLinkState, 0},
                                          {"type3", NotifyDeviceOnline, 0},
                                          {"global", NotifyDeviceOnline, 0}}));
    EXPECT_EQ(base.deviceType.load(), CDeviceBase::kNoDevice);
    EXPECT_EQ(base.deviceOnline.load(), 0u);
}

TEST_F(DeviceBaseTest, NotifyWithoutDeviceReachesOnlyGlobal) {
    base.Notify(5, 10);
    // Storing the identity is enough to route to type 3, whose listener is called before the
    // global one.
    base.StoreIdentity({.deviceType = 3});
    base.Notify(5, 20);
    base.StoreIdentity({.deviceType = 4});  // no listener of its own
    base.Notify(5, 30);
    EXPECT_EQ(events, (std::vector<Event>{{"global", 5, 10}, {"type3", 5, 20}, {"global", 5, 20}, {"global", 5, 30}}));
}

TEST_F(DeviceBaseTest, ListenerTypesFrom256AreRefused) {
    // 255 is the highest type accepted. The refused call returns 0.
    EXPECT_EQ(base.SetListener(255, &Record, &type3), 1);
    EXPECT_EQ(base.SetListener(256, &Record, &type3), 0);
}

}  // namespace
