// The socket link against small link services played by the test over
// real loopback TCP: bytes on the wire, reply checks, stale replies,
// arbitration, and services that close or are absent.
#include "link/link_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "link/device_base.h"
#include "poll_events_fixture.h"
#include "support/cm_socket.h"
#include "support/cm_thread.h"
#include "support/precise_delay.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct ScriptedReply {
    Bytes bytes;         // empty: no reply
    uint32_t delayMs = 0;
};

// A link service that hands every received chunk (one request: the link
// sends one at a time) to a script and sends what it returns.
class ScriptedService {
public:
    using Script = std::function<ScriptedReply(const Bytes& request)>;

    // closeAtOnce: accept and close every connection straight away.
    explicit ScriptedService(Script script, bool closeAtOnce = false)
        : script_(std::move(script)), closeAtOnce_(closeAtOnce) {
        EXPECT_EQ(listener_.Listen("127.0.0.1", 0), 1);
        port_ = listener_.LocalPort();
        thread_.Start([this] { Run(); });
    }
    ~ScriptedService() { thread_.Stop(); }

    uint16_t Port() const { return port_; }
    int Accepted() const { return accepted_; }
    // Replies sent so far (on loopback they are in the link's socket once sent).
    int Replied() const { return replied_; }
    std::vector<Bytes> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Run() {
        while (!CMStopRequested()) {
            CMSocket c;
            if (listener_.Accept(&c, -1) != 1) continue;
            ++accepted_;
            if (closeAtOnce_) continue;
            uint8_t buf[256];
            for (;;) {
                const long n = c.Recv(buf, sizeof buf, -1);
                if (n <= 0) break;
                const Bytes request(buf, buf + n);
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(request);
                }
                const ScriptedReply r = script_(request);
                if (r.delayMs) PreciseDelay(r.delayMs);
                if (!r.bytes.empty() && c.Send(r.bytes.data(), r.bytes.size()) > 0) ++replied_;
            }
        }
    }

    Script script_;
    bool closeAtOnce_;
    CMSocket listener_;
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<int> replied_{0};
    std::mutex mutex_;
    std::vector<Bytes> requests_;
    CMThread thread_;
};

template <typename Pred>
bool Eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A multiplexer with only the socket link, pointed at a port. Its poll
// thread is not started (StartSocket only): the test plays the transactions.
struct SocketRig {
    explicit SocketRig(uint16_t port) : log(base) {
        LinkSettings s;
        s.hidEnabled = false;
        s.uartEnabled = false;
        s.linkServicePort = port;
        base.Configure(s);
        base.SetGlobalListener(&PollEventLog::Listener, &log);
    }
    // The link thread reports into the log: end it before the log goes.
    ~SocketRig() { base.StopSocket(); }
    void Start() { base.StartSocket(); }
    bool WaitConnected() { return Eventually([&] { return base.CDeviceLinkSocket::connected.load() == 1; }); }

    CDeviceBase base;
    PollEventLog log;
};

const Bytes kMarker = {0xFF, 0xFE, 0xFD};
Bytes Reply(Bytes payload) {
    Bytes r = kMarker;
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

TEST(SocketLink, RequestsOnTheWireAndTheirReplies) {
    ScriptedService service([](const Bytes& rq) -> ScriptedReply {
        const bool write = rq.size() > 3 && (rq[3] & 0x02);
        return {write ? Reply({0xFF}) : Reply({0xAA, 0x55})};
    });
    SocketRig rig(service.Port());
    rig.Start();
    ASSERT_TRUE(rig.WaitConnected());

    uint8_t buf[2] = {};
    EXPECT_TRUE(rig.base.SocketRead(31, 1, buf, 2));
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{0xAA, 0x55}));
    const uint8_t one = 0x55;
    EXPECT_TRUE(rig.base.SocketWrite(31, 9, &one, 1));
    // The same through the multiplexer, which puts in the bus address 31.
    EXPECT_EQ(rig.base.LinkRead(1, buf, 2), 1);
    EXPECT_EQ(rig.base.LinkWrite(9, &one, 1, 0), 1);

    const Bytes read = {0xFF, 0xFE, 0xFD, 0xF8, 0x21, 0x26};
    const Bytes write = {0xFF, 0xFE, 0xFD, 0xFB, 0x20, 0x55, 0x71};
    EXPECT_EQ(service.Requests(), (std::vector<Bytes>{read, write, read, write}));
}

TEST(SocketLink, RepliesThatFailTheTransaction) {
    struct Case {
        const char* what;
        bool write;
        ScriptedReply reply;
    };
    const Case cases[] = {
        {"no reply", false, {}},
        {"wrong marker", false, {{0xFF, 0xFE, 0xFC, 0xAA, 0x55}}},
        {"shorter than asked", false, {Reply({0xAA})}},
        {"later than the time-out", false, {Reply({0xAA, 0x55}), 60}},
        {"write not acknowledged", true, {Reply({0x00})}},
        {"write with nothing after the marker", true, {kMarker}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedService service([&](const Bytes&) { return c.reply; });
        SocketRig rig(service.Port());
        rig.Start();
        ASSERT_TRUE(rig.WaitConnected());
        uint8_t buf[2] = {0x11, 0x22};
        const uint8_t data[2] = {1, 2};
        const bool ok = c.write ? rig.base.SocketWrite(31, 2, data, 2) : rig.base.SocketRead(31, 2, buf, 2);
        EXPECT_FALSE(ok);
        EXPECT_EQ(rig.base.transactionsFailed.load(), 1u);
    }
}

TEST(SocketLink, LateRepliesDoNotAnswerALaterRequest) {
    // The first two requests are answered late (after the link gave up on
    // them), the third at once; each reply carries its request's number.
    std::atomic<int> n{0};
    ScriptedService service([&](const Bytes&) -> ScriptedReply {
        const int k = ++n;
        return {Reply({static_cast<uint8_t>(k), 0}), k <= 2 ? 40u : 0u};
    });
    SocketRig rig(service.Port());
    rig.Start();
    ASSERT_TRUE(rig.WaitConnected());
    uint8_t buf[2] = {};
    EXPECT_FALSE(rig.base.SocketRead(31, 3, buf, 2));
    EXPECT_FALSE(rig.base.SocketRead(31, 3, buf, 2));
    // Both late replies have reached the link before the third request.
    ASSERT_TRUE(Eventually([&] { return service.Replied() == 2; }));
    EXPECT_TRUE(rig.base.SocketRead(31, 3, buf, 2));
    EXPECT_EQ(buf[0], 3) << "the third request got its own reply";
}

TEST(SocketLink, BadArgumentsSendNothing) {
    ScriptedService service([](const Bytes&) { return ScriptedReply{Reply({0xFF})}; });
    SocketRig rig(service.Port());
    rig.Start();
    ASSERT_TRUE(rig.WaitConnected());
    uint8_t buf[33] = {};
    EXPECT_FALSE(rig.base.SocketRead(31, 0, buf, 0));
    EXPECT_FALSE(rig.base.SocketRead(31, 0, buf, 33));
    EXPECT_FALSE(rig.base.SocketRead(31, 0, nullptr, 2));
    EXPECT_FALSE(rig.base.SocketWrite(31, 0, nullptr, 2));
    EXPECT_FALSE(rig.base.SocketRead(32, 0, buf, 2));
    EXPECT_FALSE(rig.base.SocketRead(31, 16, buf, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(service.Requests().empty());
}

TEST(SocketLink, ServiceThatAcceptsAndClosesAtOnce) {
    ScriptedService service(nullptr, /*closeAtOnce=*/true);
    SocketRig rig(service.Port());
    rig.Start();
    // Up and down again, then a new attempt: the cycle repeats.
    ASSERT_TRUE(rig.log.WaitFor(NotifyLinkState, 0, 3));
    const auto codes = rig.log.Codes();
    ASSERT_GE(codes.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(codes.begin(), codes.begin() + 5),
              (std::vector<std::string>{"0:1", "0:0", "0:1", "0:0", "0:1"}));
    EXPECT_GE(service.Accepted(), 3);
}

TEST(SocketLink, RefusedWhileAnotherLinkIsCurrent) {
    ScriptedService service([](const Bytes&) { return ScriptedReply{Reply({0xFF})}; });
    SocketRig rig(service.Port());
    ASSERT_EQ(rig.base.OnLinkState(1, LinkHid), 1);
    rig.Start();
    // Connected, refused and closed, again and again.
    ASSERT_TRUE(Eventually([&] { return service.Accepted() >= 3; }));
    EXPECT_EQ(rig.base.linkKind.load(), LinkHid);
    EXPECT_EQ(rig.base.linkUp.load(), 1u);
    EXPECT_EQ(rig.base.CDeviceLinkSocket::connected.load(), 0u);
    EXPECT_EQ(rig.log.Codes(), (std::vector<std::string>{"0:1"})) << "only the HID link's own report";
}

TEST(SocketLink, NoServiceListening) {
    uint16_t port = 0;
    {
        CMSocket probe;
        ASSERT_EQ(probe.Listen("127.0.0.1", 0), 1);
        port = probe.LocalPort();
    }
    SocketRig rig(port);
    rig.Start();
    ASSERT_TRUE(Eventually([&] { return rig.base.connectAttempts.load() >= 3; }));
    EXPECT_TRUE(rig.log.Codes().empty());
    uint8_t buf[2];
    EXPECT_FALSE(rig.base.SocketRead(31, 1, buf, 2));
}

TEST(SocketLink, ServiceGoneIsALostLink) {
    auto service = std::make_unique<ScriptedService>([](const Bytes&) { return ScriptedReply{Reply({0xFF})}; });
    SocketRig rig(service->Port());
    rig.Start();
    ASSERT_TRUE(rig.WaitConnected());
    service.reset();
    ASSERT_TRUE(rig.log.WaitFor(NotifyLinkState, 0));
    // The link tries again at once. That connection may slip into the
    // closing listener's queue, and the kernel can drop it there without a
    // reset: the link then holds a half-open connection that nothing tells
    // it about until it sends. So the test keeps asking, as the poll thread
    // does: every request fails, the reset it meets takes the link down,
    // and then none is left.
    EXPECT_TRUE(Eventually([&] {
        uint8_t buf[2];
        const bool answered = rig.base.SocketRead(31, 1, buf, 2);
        return !answered && rig.base.linkUp.load() == 0 && rig.base.CDeviceLinkSocket::connected.load() == 0;
    }));
}

// The multiplexer makes the link current before it tells the listeners; a
// listener that takes its time (a window showing its lamp) must not fail
// the transactions other threads make meanwhile, or the device would be
// found one discovery pause late.
TEST(SocketLink, TransactionWhileTheListenersAreTold) {
    ScriptedService service([](const Bytes&) -> ScriptedReply { return {Reply({0xAA, 0x55})}; });
    struct SlowListener {
        std::promise<void> told;
        std::promise<void> release;
        static void Fn(int32_t code, int32_t value, void* context) {
            auto* self = static_cast<SlowListener*>(context);
            if (code != NotifyLinkState || value != 1) return;
            self->told.set_value();
            self->release.get_future().wait();
        }
    } listener;
    CDeviceBase base;
    LinkSettings s;
    s.hidEnabled = false;
    s.uartEnabled = false;
    s.linkServicePort = service.Port();
    base.Configure(s);
    base.SetGlobalListener(&SlowListener::Fn, &listener);
    base.StartSocket();
    ASSERT_EQ(listener.told.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    uint8_t buf[2] = {};
    EXPECT_EQ(base.LinkRead(1, buf, 2), 1);
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{0xAA, 0x55}));
    listener.release.set_value();
    base.StopSocket();
}

TEST(SocketLink, StopIsPromptInEveryState) {
    struct Case {
        const char* what;
        bool listening;
        uint32_t replyDelayMs;
    };
    const Case cases[] = {
        {"no service", false, 0},
        {"connected and idle", true, 0},
        {"a transaction waiting for a slow reply", true, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ScriptedService> service;
        uint16_t port = 1;
        if (c.listening) {
            service = std::make_unique<ScriptedService>(
                [&](const Bytes&) { return ScriptedReply{Reply({0xFF}), c.replyDelayMs}; });
            port = service->Port();
        }
        auto rig = std::make_unique<SocketRig>(port);
        rig->Start();
        if (c.listening) {
            ASSERT_TRUE(rig->WaitConnected());
        }
        std::thread transaction;
        if (c.replyDelayMs) {
            transaction = std::thread([&] {
                const uint8_t b = 1;
                rig->base.SocketWrite(31, 1, &b, 1);
            });
        }
        const auto start = std::chrono::steady_clock::now();
        rig->base.StopSocket();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        if (transaction.joinable()) transaction.join();
        rig.reset();
    }
}

}  // namespace

namespace {

// A transaction that comes after the link stopped (a worker still finishing
// its sequence at shutdown) ends at once: the link's lock and connection
// are closed, and taking away stale replies must not loop on them.
TEST(SocketLink, TransactionAfterTheStopEnds) {
    ScriptedService service([](const Bytes&) -> ScriptedReply { return {Reply({0xAA, 0x55})}; });
    SocketRig rig(service.Port());
    rig.Start();
    ASSERT_TRUE(rig.WaitConnected());
    rig.base.StopSocket();
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([&rig, done] {
        uint8_t buf[2] = {};
        done->set_value(rig.base.SocketRead(31, 1, buf, 2));
    }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(2)), std::future_status::ready) << "the transaction never ended";
    EXPECT_FALSE(result.get());
}

}  // namespace
