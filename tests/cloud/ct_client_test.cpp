// The client against a scripted service on loopback: login, chained
// requests, keep-alive, reconnection, shutdown.
#include "cloud/ct_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

#include "cloud_events_fixture.h"
#include "scripted_peer_fixture.h"
#include "support/cm_semaphore.h"
#include "support/log.h"

namespace {

using namespace std::chrono_literals;
using ctwire::Bytes;
using Clock = std::chrono::steady_clock;

// Kinds of the frames of one connection, keep-alives left out.
std::vector<uint32_t> Requests(const std::vector<ScriptedPeer::Frame>& frames, int connection = 1) {
    std::vector<uint32_t> kinds;
    // The login stays in the result, so on an accepted connection the list begins with kind 10.
    for (const auto& f : frames)
        if (f.connection == connection && f.header.kind != ctwire::kKeepAlive) kinds.push_back(f.header.kind);
    return kinds;
}
// Takes a snapshot from the peer. The overload above is for WaitFor predicates, which are handed
// the frames directly.
std::vector<uint32_t> Requests(const ScriptedPeer& peer, int connection = 1) {
    return Requests(peer.Frames(), connection);
}

// Stands in for the keep-alive thread's wait between two frames: it
// records each period the client asks for and ends it only at Step(), so
// a test counts the frames of each period instead of timing frames that
// another thread reads (one late read there makes the next gap short).
class SteppedWait {
public:
    CTPeriodWait Wait() {
        return [this](std::chrono::milliseconds period) {
            {
                std::lock_guard hold(m_);
                periods_.push_back(period);
            }
            entered_.notify_all();
            step_.WaitOrStop();  // the client's destruction ends it
        };
    }
    // Ends the period being waited out and returns once the keep-alive
    // thread waits for the next one: what it sends in between has been sent.
    bool Step() {
        std::unique_lock hold(m_);
        const size_t waiting = periods_.size();
        if (waiting == 0 && !entered_.wait_for(hold, 10s, [&] { return !periods_.empty(); })) return false;
        const size_t next = std::max<size_t>(waiting, 1) + 1;
        step_.Release();
        return entered_.wait_for(hold, 10s, [&] { return periods_.size() >= next; });
    }
    std::vector<std::chrono::milliseconds> Periods() {
        std::lock_guard hold(m_);
        return periods_;
    }

private:
    std::mutex m_;
    std::condition_variable entered_;
    std::vector<std::chrono::milliseconds> periods_;
    CMSemaphore step_{0};
};

size_t KeepAlives(const std::vector<ScriptedPeer::Frame>& frames, int connection) {
    return std::count_if(frames.begin(), frames.end(), [&](const auto& f) {
        return f.connection == connection && f.header.kind == ctwire::kKeepAlive;
    });
}

class ClientTest : public ::testing::Test {
protected:
    ClientTest() {
        client->SetEventHandler(&EventRecorder::Handler, &events);
        client->loginKind = 0;
        client->account = u"guest";
        client->password = u"570918";
    }
    // Ends the client while the recorder and the peer still exist. The member order would do the
    // same, since the client is declared last; keep both in mind when adding members.
    ~ClientTest() override { client.reset(); }

    // A failed ASSERT in a helper returns from the helper only, and the test that called it goes
    // on.
    void Start() { ASSERT_EQ(client->Start("127.0.0.1", peer.Port()), 1) << client->StartError(); }
    // Starts with the service accepting the login and waits for the result.
    void StartLoggedIn() {
        // Set before Start, so that the first login already meets a responder that accepts it.
        peer.SetResponder(ScriptedPeer::LoginAnswer(0));
        Start();
        ASSERT_TRUE(events.WaitForCount(CTEventHandled, 1, ctwire::kLogin));
    }
    // The count includes the login: with device type and hardware version known, 4 means the login
    // and the requests 50, 100 and 200.
    bool WaitForRequests(size_t count, int connection = 1) {
        return peer.WaitFor([&](const auto& frames) { return Requests(frames, connection).size() >= count; });
    }

    ScriptedPeer peer;
    EventRecorder events;
    // The keep-alive periods end only when a test steps them.
    SteppedWait keepAlive;
    std::unique_ptr<CTClient> client = std::make_unique<CTClient>(keepAlive.Wait());
};

TEST_F(ClientTest, NoConnectionUntilStartedWithAnAccountAndPassword) {
    struct Case {
        const char* name;
        bool start;
        std::u16string account, password;
    };
    const Case cases[] = {
        {"not started", false, u"guest", u"570918"},
        {"empty password", true, u"guest", u""},
        {"empty account", true, u"", u"570918"},
    };
    for (const auto& c : cases) {
        // Replaces the fixture's client, and with it the event handler set in the constructor.
        // These cases look only at the attempt counter and at the peer.
        client = std::make_unique<CTClient>();
        client->account = c.account;
        client->password = c.password;
        if (c.start) {
            // Empty account or password is no error for Start, which still returns 1. The client
            // just makes no attempt.
            ASSERT_EQ(client->Start("127.0.0.1", peer.Port()), 1);
        }
        // Nothing signals that an attempt was not made, so the test allows some time for one to
        // show.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(client->connectAttempts, 0u) << c.name;
    }
    EXPECT_EQ(peer.Connections(), 0);
}

TEST_F(ClientTest, LoginIsTheFirstFrameAndGoesOutBeforeEvent0) {
    uint32_t sentAtEvent0 = 0;
    events.onEvent = [&](const RecordedEvent& e) {
        // Reads the counter on the reporting thread at the moment of the event. The value 1 shows
        // that the login had been sent before the connection was announced. The recorder stores
        // the event after this callback, so once WaitForCount succeeds the value has been written.
        if (e.event == CTEventConnected) sentAtEvent0 = client->framesSent;
    };
    Start();
    ASSERT_TRUE(peer.WaitForFrames(1));
    ASSERT_TRUE(events.WaitForCount(CTEventConnected, 1));
    EXPECT_EQ(sentAtEvent0, 1u);
    const auto first = peer.Frames().front();
    EXPECT_EQ(first.header.kind, ctwire::kLogin);
    EXPECT_EQ(first.header.sequence, 0u);
    EXPECT_TRUE(first.payloadChecksumOk);
    const auto login = ctwire::DecodeLogin(first.payload);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->loginKind, 0);
    EXPECT_EQ(login->account, u"guest");
    EXPECT_EQ(login->password, u"570918");
    const auto all = events.Events();
    ASSERT_GE(all.size(), 2u);
    // The request event precedes the connected event, because the login is announced and sent
    // first.
    EXPECT_EQ(all[0], (RecordedEvent{CTEventRequest, ctwire::kLogin, 0, 0}));
    EXPECT_EQ(all[1], (RecordedEvent{CTEventConnected, 0, 0, 0}));
}

TEST_F(ClientTest, AcceptedLoginChainsTheRequestsForTheKnownDevice) {
    struct Case {
        const char* name;
        uint16_t deviceType, hardwareVersion;
        std::vector<uint32_t> kinds;
    };
    // 0xFFFF marks a value that is not known. A known type adds request 100, and a known hardware
    // version adds 200 on top of it.
    const Case cases[] = {
        {"no device", 0xFFFF, 0xFFFF, {10, 50}},
        {"type without hardware version", 2, 0xFFFF, {10, 50, 100}},
        {"type and hardware version", 2, 5, {10, 50, 100, 200}},
    };
    for (const auto& c : cases) {
        ScriptedPeer service;
        service.SetResponder(ScriptedPeer::LoginAnswer(0));
        // Declared before the client, so that it is destroyed after it even when an ASSERT leaves
        // the loop early.
        EventRecorder seen;
        auto cl = std::make_unique<CTClient>();
        cl->SetEventHandler(&EventRecorder::Handler, &seen);
        cl->account = u"guest";
        cl->password = u"570918";
        cl->deviceType = c.deviceType;
        cl->hardwareVersion = c.hardwareVersion;
        ASSERT_EQ(cl->Start("127.0.0.1", service.Port()), 1);
        ASSERT_TRUE(seen.WaitForCount(CTEventHandled, 1, ctwire::kLogin)) << c.name;
        // The result is not checked here: if requests are missing, the comparison below fails and
        // prints the kinds that did arrive.
        service.WaitFor([&](const auto& frames) { return Requests(frames).size() >= c.kinds.size(); });
        std::this_thread::sleep_for(200ms);  // nothing more follows
        EXPECT_EQ(Requests(service), c.kinds) << c.name;
        EXPECT_EQ(cl->loggedIn, 1) << c.name;
        for (const auto& f : service.Frames()) {
            if (f.header.kind == ctwire::kDeviceDetail) {
                // Each field is 16 bits with the low byte first: type 2 gives 2, 0 and hardware
                // version 5 gives 5, 0.
                EXPECT_EQ(f.payload, (Bytes{2, 0}));
            }
            if (f.header.kind == ctwire::kFirmwareList) {
                EXPECT_EQ(f.payload, (Bytes{2, 0, 5, 0}));
            }
        }
        // Each request was announced with event 4, after the login result.
        std::vector<uint32_t> announced;
        for (const auto& e : seen.Of(CTEventRequest)) announced.push_back(e.kind);
        EXPECT_EQ(announced, c.kinds) << c.name;
        cl.reset();
    }
}

TEST_F(ClientTest, RefusedLoginSendsNothingMoreAndNoKeepAlive) {
    peer.SetResponder(ScriptedPeer::LoginAnswer(1));
    client->deviceType = 2;
    client->hardwareVersion = 5;
    Start();
    ASSERT_TRUE(events.WaitForCount(CTEventHandled, 1, ctwire::kLogin));
    EXPECT_EQ(events.Of(CTEventHandled).front(), (RecordedEvent{CTEventHandled, 10, 1, 0}));
    // Two keep-alive periods go by: nothing is sent, not even dropped.
    ASSERT_TRUE(keepAlive.Step());
    ASSERT_TRUE(keepAlive.Step());
    EXPECT_EQ(client->framesSent, 1u);
    EXPECT_EQ(client->framesDropped, 0u);
    EXPECT_EQ(peer.Kinds(), (std::vector<uint32_t>{10}));
    EXPECT_EQ(client->loggedIn, 0);
}

// A service that answers the login and every catalogue request (with an
// empty catalogue).
ScriptedPeer::Responder LoginAndCatalogueAnswers() {
    return [](const ScriptedPeer::Frame& f) -> std::vector<Bytes> {
        if (f.header.kind == ctwire::kLogin) return {ctwire::EncodeResponseFrame(0, 0, ctwire::kLogin)};
        if (f.header.kind == ctwire::kFirmwareList)
            return {ctwire::EncodeResponseFrame(0, 0, ctwire::kFirmwareList, ctwire::EncodeFirmwareList({}))};
        return {};
    };
}

size_t CatalogueRequests(const ScriptedPeer& peer) {
    const auto kinds = Requests(peer);
    return static_cast<size_t>(std::count(kinds.begin(), kinds.end(), ctwire::kFirmwareList));
}

// The window tells a refused login from a service it cannot reach by the
// last answer kept; the log names the refusal with its result, an accepted
// login gets no such line, and new settings have had no answer yet.
TEST_F(ClientTest, TheLastLoginAnswerIsKeptAndARefusalIsLogged) {
    struct Case {
        const char* name;
        uint32_t result;
        const char* line;  // nullptr: no refusal logged
    };
    const Case cases[] = {
        {"accepted", 0, nullptr},
        {"refused", 1, "login refused by 127.0.0.1:%u for account \"guest\": result 1"},
        {"refused with another result", 7, "login refused by 127.0.0.1:%u for account \"guest\": result 7"},
    };
    for (const Case& c : cases) {
        std::mutex lock;
        std::vector<std::string> lines;
        LogSetSink(
            [&](LogLevel, const std::string& line) {
                std::lock_guard hold(lock);
                lines.push_back(line);
            },
            LogLevel::Info);
        ScriptedPeer service;
        // Only the first login is answered: after the second Start nothing
        // has come back.
        auto logins = std::make_shared<int>(0);
        service.SetResponder([&c, logins](const ScriptedPeer::Frame& f) -> std::vector<Bytes> {
            if (f.header.kind != ctwire::kLogin || ++*logins > 1) return {};
            return {ctwire::EncodeResponseFrame(0, c.result, ctwire::kLogin), Bytes{}};
        });
        EventRecorder seen;
        CTClient cl;
        cl.SetEventHandler(&EventRecorder::Handler, &seen);
        cl.account = u"guest";
        cl.password = u"570918";
        EXPECT_EQ(cl.lastLoginResult, kCTNoLoginResult) << c.name;
        ASSERT_EQ(cl.Start("127.0.0.1", service.Port()), 1);
        ASSERT_TRUE(seen.WaitForCount(CTEventHandled, 1, ctwire::kLogin)) << c.name;
        EXPECT_EQ(cl.lastLoginResult, c.result) << c.name;
        ASSERT_EQ(cl.Start("127.0.0.1", service.Port()), 1);
        ASSERT_TRUE(service.WaitFor([](const auto& frames) {
            return std::count_if(frames.begin(), frames.end(),
                                 [](const auto& f) { return f.header.kind == ctwire::kLogin; }) >= 2;
        })) << c.name;
        EXPECT_EQ(cl.lastLoginResult, kCTNoLoginResult) << c.name;
        LogSetSink(nullptr, LogLevel::Error);
        std::vector<std::string> refusals;
        for (const std::string& l : lines)
            if (l.find("login refused") != std::string::npos) refusals.push_back(l);
        if (!c.line) {
            EXPECT_TRUE(refusals.empty()) << c.name;
            continue;
        }
        char expected[160];
        std::snprintf(expected, sizeof expected, c.line, unsigned(service.Port()));
        ASSERT_EQ(refusals.size(), 1u) << c.name;
        EXPECT_NE(refusals[0].find(expected), std::string::npos) << c.name << ": " << refusals[0];
        EXPECT_EQ(refusals[0].find("570918"), std::string::npos) << "the password is never logged";
    }
}

TEST_F(ClientTest, ListChangesFromTheServiceFetchTheListsAgain) {
    client->deviceType = 2;
    client->hardwareVersion = 5;
    peer.SetResponder(LoginAndCatalogueAnswers());
    Start();
    ASSERT_TRUE(events.WaitForCount(CTEventHandled, 1, ctwire::kLogin));
    ASSERT_TRUE(events.WaitForCount(CTEventHandled, 1, ctwire::kFirmwareList));
    ASSERT_TRUE(WaitForRequests(4));
    struct Case {
        uint32_t kind, result;
        std::vector<uint32_t> fetched;
    };
    const Case cases[] = {
        {220, 0, {200}}, {230, 0, {200}}, {220, 3, {}},       {20, 0, {50}},   {25, 0, {50}},
        {40, 0, {50}},   {40, 1, {}},     {110, 0, {100, 200}}, {120, 0, {100, 200}}, {130, 0, {100, 200}},
        {999, 0, {}},
    };
    size_t before = Requests(peer).size();
    for (const auto& c : cases) {
        peer.Send(ctwire::EncodeResponseFrame(0, c.result, c.kind));
        ASSERT_TRUE(events.WaitForCount(CTEventHandled, 1, c.kind)) << c.kind;
        WaitForRequests(before + c.fetched.size());
        std::this_thread::sleep_for(100ms);
        const auto kinds = Requests(peer);
        EXPECT_EQ(std::vector<uint32_t>(kinds.begin() + before, kinds.end()), c.fetched)
            << "kind " << c.kind << " result " << c.result;
        before = kinds.size();
        events.Clear();
    }
}

// A service that sends kind 220 without pause while the catalogue answer
// is on its way gets one more request after the answer, not one a frame;
// a catalogue answer lost to a checksum lets the next request go.
TEST_F(ClientTest, AFloodOfCatalogueChangesAsksOnceMoreAfterTheAnswer) {
    client->deviceType = 2;
    client->hardwareVersion = 5;
    StartLoggedIn();  // the catalogue request of the login goes unanswered for now
    ASSERT_TRUE(WaitForRequests(4));
    ASSERT_EQ(CatalogueRequests(peer), 1u);
    constexpr uint32_t kFlood = 2000;
    Bytes flood;
    for (uint32_t i = 0; i < kFlood; ++i) {
        const Bytes frame = ctwire::EncodeResponseFrame(0, 0, 220);
        flood.insert(flood.end(), frame.begin(), frame.end());
    }
    peer.Send(flood);
    ASSERT_TRUE(events.WaitForCount(CTEventHandled, kFlood, 220));
    EXPECT_EQ(CatalogueRequests(peer), 1u) << "a request went out while one was outstanding";
    EXPECT_EQ(client->cataloguesDeferred, kFlood);
    // The window asks too (a device identified): still none.
    client->RequestFirmwareList();
    EXPECT_EQ(CatalogueRequests(peer), 1u);

    const Bytes answer = ctwire::EncodeResponseFrame(0, 0, ctwire::kFirmwareList, ctwire::EncodeFirmwareList({}));
    peer.Send(answer);
    ASSERT_TRUE(peer.WaitFor([](const auto& frames) {
        return std::count_if(frames.begin(), frames.end(),
                             [](const auto& f) { return f.header.kind == ctwire::kFirmwareList; }) == 2;
    }));
    peer.Send(answer);
    ASSERT_TRUE(events.WaitForCount(CTEventHandled, 2, ctwire::kFirmwareList));
    std::this_thread::sleep_for(200ms);  // nothing more follows
    EXPECT_EQ(CatalogueRequests(peer), 2u);

    // A 220 now asks at once; its answer damaged in the payload, the next
    // 220 asks again.
    peer.Send(ctwire::EncodeResponseFrame(0, 0, 220));
    ASSERT_TRUE(WaitForRequests(6));
    Bytes badPayload = answer;
    badPayload.back() ^= 0x01;  // the payload checksum no longer holds
    peer.Send(badPayload);
    ASSERT_TRUE(events.WaitForCount(CTEventPayloadChecksum, 1, ctwire::kFirmwareList));
    peer.Send(ctwire::EncodeResponseFrame(0, 0, 220));
    ASSERT_TRUE(WaitForRequests(7));
    EXPECT_EQ(CatalogueRequests(peer), 4u);
}

TEST_F(ClientTest, KeepAliveEverySecondOnlyWhileLoggedIn) {
    // The first connection's login is accepted, the second's is not answered.
    peer.SetResponder([](const ScriptedPeer::Frame& f) -> std::vector<Bytes> {
        if (f.header.kind != ctwire::kLogin || f.connection != 1) return {};
        return {ctwire::EncodeResponseFrame(0, 0, ctwire::kLogin)};
    });
    // Not started: the periods pass without a frame.
    ASSERT_TRUE(keepAlive.Step());
    EXPECT_EQ(client->framesSent + client->framesDropped, 0u);

    Start();
    ASSERT_TRUE(events.WaitForCount(CTEventHandled, 1, ctwire::kLogin));
    ASSERT_EQ(client->loggedIn, 1);
    // Logged in: exactly one header-only frame of kind 0 per period.
    for (size_t beat = 1; beat <= 3; ++beat) {
        ASSERT_TRUE(keepAlive.Step());
        ASSERT_TRUE(peer.WaitFor([&](const auto& frames) { return KeepAlives(frames, 1) >= beat; })) << beat;
        EXPECT_EQ(KeepAlives(peer.Frames(), 1), beat);
    }
    for (const auto& f : peer.Frames())
        if (f.header.kind == ctwire::kKeepAlive) EXPECT_EQ(f.header.payloadLength, 0u);
    // One counter for every frame, keep-alives included: no number twice,
    // none left out.
    std::vector<uint32_t> sequences;
    for (const auto& f : peer.Frames()) sequences.push_back(f.header.sequence);
    std::sort(sequences.begin(), sequences.end());
    std::vector<uint32_t> expected(sequences.size());
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(sequences, expected);

    // Disconnected, then connected without a login answer: silent again.
    peer.CloseConnection();
    ASSERT_TRUE(events.WaitForCount(CTEventDisconnected, 1));
    // Event 0 is heard once the login has gone out and been counted.
    ASSERT_TRUE(events.WaitForCount(CTEventConnected, 2));
    ASSERT_TRUE(peer.WaitFor([](const auto& f) { return f.back().connection == 2; }));
    const uint32_t sent = client->framesSent, dropped = client->framesDropped;
    ASSERT_TRUE(keepAlive.Step());
    ASSERT_TRUE(keepAlive.Step());
    EXPECT_EQ(client->framesSent, sent);
    EXPECT_EQ(client->framesDropped, dropped);
    EXPECT_EQ(peer.Kinds(2), (std::vector<uint32_t>{10}));
    // Every period the thread waited out was one second.
    for (const auto period : keepAlive.Periods()) EXPECT_EQ(period, 1000ms);
}

TEST_F(ClientTest, ReconnectsAndLogsInAgainAfterTheServiceCloses) {
    client->deviceType = 2;
    client->hardwareVersion = 5;
    StartLoggedIn();
    ASSERT_TRUE(WaitForRequests(4));
    const uint32_t lastSequence = peer.Frames().back().header.sequence;
    // Cleared before the connection is closed, so that the login awaited below can only be the
    // second one.
    events.Clear();
    peer.CloseConnection();
    ASSERT_TRUE(peer.WaitForConnections(2));
    ASSERT_TRUE(events.WaitForCount(CTEventHandled, 1, ctwire::kLogin));
    // The device of interest survives the disconnection: the new login
    // asks for its catalogue again.
    ASSERT_TRUE(WaitForRequests(4, 2));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Requests(peer, 2), (std::vector<uint32_t>{10, 50, 100, 200}));
    EXPECT_EQ(client->hardwareVersion, 5);
    const auto frames = peer.Frames();
    const auto second = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f.connection == 2; });
    EXPECT_GT(second->header.sequence, lastSequence);  // the counter is never reset
    const auto all = events.Events();
    const auto firstOf = [&](uint32_t code) {
        // Gives a position in the event list. If the disconnection was never reported, its
        // position is the end of the list and the comparison below fails.
        return std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.event == code; }) - all.begin();
    };
    EXPECT_LT(firstOf(CTEventDisconnected), firstOf(CTEventConnected));
}

// A service that answers the login and the lists, closes the connection
// after the answers to the first `closingAnswers` package requests have
// been withheld, then answers packages with a small plain package.
class PackageLosingService {
public:
    explicit PackageLosingService(ScriptedPeer& peer, int lostPackages) : lost_(lostPackages) {
        peer.SetResponder([this](const ScriptedPeer::Frame& f) -> std::vector<Bytes> {
            switch (f.header.kind) {
                case ctwire::kLogin: return {ctwire::EncodeResponseFrame(0, 0, ctwire::kLogin)};
                case ctwire::kFirmwareList: return {ctwire::EncodeResponseFrame(0, 0, 200, ctwire::EncodeFirmwareList({}))};
                case ctwire::kFirmwarePackage:
                    // Counts down with each package request: with a start value of 1 the first
                    // request finds 1 and closes the connection, and the second finds 0 and is
                    // answered. The empty Bytes stands for closing.
                    if (lost_-- > 0) return {Bytes{}};  // the connection ends, no answer
                    return {ctwire::EncodeResponseFrame(0, 0, 210, ctwire::EncodePackage(Bytes(64, 0x5A), {}))};
                default: return {};
            }
        });
    }

private:
    std::atomic<int> lost_;
};

size_t CountOf(const std::vector<uint32_t>& kinds, uint32_t kind) { return std::count(kinds.begin(), kinds.end(), kind); }

TEST_F(ClientTest, APackageRequestLostWithItsConnectionGoesOutAgainAfterTheNextLogin) {
    struct Case {
        const char* name;
        int lost;                // answers the service withholds by closing
        uint32_t expectResult;   // of the one event 7 of kind 210/211
        size_t expectRequests;   // package requests the service sees
    };
    // The limit counts the repeats, not the first sending, so at most kPackageResendLimit + 1
    // requests reach the service. Losing exactly the limit still ends with an answer on the last
    // copy. One loss more yields the same number of requests, but the client itself reports
    // kCTResultPackageLost.
    const Case cases[] = {
        {"answered at once", 0, 0, 1},
        {"lost once, answered on the next connection", 1, 0, 2},
        {"lost as often as it may be sent again", int(CTClient::kPackageResendLimit), 0,
         CTClient::kPackageResendLimit + 1},
        {"lost once more: given up", int(CTClient::kPackageResendLimit) + 1, kCTResultPackageLost,
         CTClient::kPackageResendLimit + 1},
    };
    for (const auto& c : cases) {
        ScriptedPeer service;
        PackageLosingService script(service, c.lost);
        EventRecorder seen;
        CTClient cl;
        cl.SetEventHandler(&EventRecorder::Handler, &seen);
        cl.account = u"guest";
        cl.password = u"570918";
        cl.SetDeviceOfInterest(2, 5);
        ASSERT_EQ(cl.Start("127.0.0.1", service.Port()), 1);
        // The firmware list is the last of the chained requests, so its answer shows that the
        // login is over and the package request below starts out on a working connection.
        ASSERT_TRUE(seen.WaitForCount(CTEventHandled, 1, ctwire::kFirmwareList)) << c.name;
        const uint8_t uid[12] = {7};
        cl.RequestFirmware(uid, 1, 2, 3);
        ASSERT_TRUE(seen.WaitFor([](const auto& events) {
            return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
                // A package may be answered with kind 210 or 211, so both count as its end.
                return e.event == CTEventHandled && (e.kind == 210 || e.kind == 211);
            });
        })) << c.name;
        std::this_thread::sleep_for(300ms);  // nothing more follows
        std::vector<RecordedEvent> answers;
        for (const auto& e : seen.Of(CTEventHandled))
            if (e.kind == 210 || e.kind == 211) answers.push_back(e);
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_EQ(answers[0].result, c.expectResult) << c.name;
        EXPECT_EQ(CountOf(service.Kinds(), ctwire::kFirmwarePackage), c.expectRequests) << c.name;
        // Every copy is the same request, each on a connection of its own.
        std::vector<int> connections;
        for (const auto& f : service.Frames()) {
            if (f.header.kind != ctwire::kFirmwarePackage) continue;
            const auto r = ctwire::DecodePackageRequest(f.payload);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->deviceType, 2);
            EXPECT_EQ(r->hardwareVersion, 5);
            EXPECT_EQ(r->deviceUid[0], 7);
            EXPECT_EQ(r->patch, 3);
            connections.push_back(f.connection);
        }
        // Frames are kept in order of arrival, so two copies on the same connection would stand
        // next to each other in this list.
        EXPECT_TRUE(std::adjacent_find(connections.begin(), connections.end()) == connections.end()) << c.name;
        // After each new login the catalogue was asked for again.
        EXPECT_EQ(CountOf(service.Kinds(), ctwire::kFirmwareList), size_t(service.Connections())) << c.name;
    }
}

TEST_F(ClientTest, APackageRequestMadeWithoutAConnectionGoesOutAfterTheLogin) {
    peer.SetResponder(ScriptedPeer::LoginAnswer(0));
    client->SetDeviceOfInterest(2, 5);
    const uint8_t uid[12] = {};
    client->RequestFirmware(uid, 1, 0, 0);
    // Without a connection the frame itself is dropped and counted, but the request is remembered.
    // It goes out after the login, behind the chained requests, which is why 211 comes last below.
    EXPECT_EQ(client->framesDropped, 1u);
    Start();
    ASSERT_TRUE(WaitForRequests(5));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Requests(peer), (std::vector<uint32_t>{10, 50, 100, 200, 211}));
}

TEST_F(ClientTest, PackageAnswersWithoutARequestAreDropped) {
    StartLoggedIn();
    // A known device alone does not make a package welcome; only an open request does.
    client->SetDeviceOfInterest(2, 5);
    const Bytes package = ctwire::EncodePackage(Bytes(32, 0x11), {});
    peer.Send(ctwire::EncodeResponseFrame(0, 0, 210, package));
    peer.Send(ctwire::EncodeResponseFrame(0, 7, 211));
    // A frame of another kind behind them shows that they were taken.
    peer.Send(ctwire::EncodeResponseFrame(0, 0, 999));
    ASSERT_TRUE(events.WaitForCount(CTEventHandled, 1, 999));
    EXPECT_TRUE(events.Of(CTEventHandled).size() == 2u);  // the login and kind 999
    // Both unasked answers are counted, one with a package and one with an error result, and
    // neither reaches the event handler or the package buffer.
    EXPECT_EQ(client->unrequestedPackages, 2u);
    {
        CMLockGuard hold(client->firmwarePackage.lock);
        EXPECT_EQ(client->firmwarePackage.firmwareImage.length, 0u);
    }
    // The answer to a request still counts, once.
    const uint8_t uid[12] = {};
    // The peer's responder answers only logins, so the test plays the service itself. The request
    // has to be made before the answers are sent, or the first would be dropped as well.
    client->RequestFirmware(uid, 1, 0, 0);
    peer.Send(ctwire::EncodeResponseFrame(0, 0, 210, package));
    peer.Send(ctwire::EncodeResponseFrame(0, 0, 210, package));
    peer.Send(ctwire::EncodeResponseFrame(0, 0, 998));
    ASSERT_TRUE(events.WaitForCount(CTEventHandled, 1, 998));
    // The login, 999, the first 210 and 998. The second 210 finds no open request any more and
    // raises the counter from 2 to 3.
    EXPECT_EQ(events.Of(CTEventHandled).size(), 4u);
    EXPECT_EQ(client->unrequestedPackages, 3u);
}

// Pauses short enough for a test, long enough to be told from none, and
// exact (no jitter).
CTReconnectPolicy QuickPolicy() {
    CTReconnectPolicy p;
    p.firstStep = 20ms;
    p.longestStep = 160ms;
    // Longer than any session in these tests, so an accepted login that is soon dropped counts as
    // a failure and does not start a new series.
    p.stableSession = 10s;
    p.jitterPercent = 0;
    return p;
}

// When the receive thread reported each connection made (event 0) and
// ended (event 1). The pause before an attempt falls between the end of one
// connection and the start of the next on that one thread, so the gap
// between the two time stamps holds it whatever the load; times taken by
// the service as it reads would not (a late read shortens the next gap).
class ConnectionTimes {
public:
    explicit ConnectionTimes(EventRecorder& events) {
        events.onEvent = [this](const RecordedEvent& e) {
            if (e.event != CTEventConnected && e.event != CTEventDisconnected) return;
            std::lock_guard hold(m_);
            (e.event == CTEventConnected ? connected_ : ended_).push_back(Clock::now());
        };
    }
    // The pause before connection i + 2: from the end of connection i + 1
    // to the start of the next.
    std::vector<Clock::duration> Pauses() {
        std::lock_guard hold(m_);
        std::vector<Clock::duration> pauses;
        for (size_t i = 0; i < ended_.size() && i + 1 < connected_.size(); ++i)
            pauses.push_back(connected_[i + 1] - ended_[i]);
        return pauses;
    }

private:
    std::mutex m_;
    std::vector<Clock::time_point> connected_, ended_;
};

TEST_F(ClientTest, ReconnectionsBackOffAgainstAServiceThatDropsEveryLogin) {
    struct Case {
        const char* name;
        uint32_t loginResult;
        // The least pause before each following connection, in ms.
        std::vector<int> gaps;
    };
    const Case cases[] = {
        {"accepted, then closed", 0, {0, 20, 40, 80, 160, 160}},
        {"refused, then closed", 1, {160, 160}},
    };
    for (const auto& c : cases) {
        ScriptedPeer service;
        service.SetResponder([&c](const ScriptedPeer::Frame& f) -> std::vector<Bytes> {
            if (f.header.kind != ctwire::kLogin) return {};
            return {ctwire::EncodeResponseFrame(0, c.loginResult, ctwire::kLogin), Bytes{}};
        });
        EventRecorder seen;
        ConnectionTimes times(seen);
        CTClient cl;
        cl.SetEventHandler(&EventRecorder::Handler, &seen);
        cl.SetReconnectPolicy(QuickPolicy());
        cl.account = u"guest";
        cl.password = u"570918";
        ASSERT_EQ(cl.Start("127.0.0.1", service.Port()), 1);
        ASSERT_TRUE(seen.WaitForCount(CTEventConnected, c.gaps.size() + 1)) << c.name;
        const auto pauses = times.Pauses();
        ASSERT_GE(pauses.size(), c.gaps.size()) << c.name;
        for (size_t i = 0; i < c.gaps.size(); ++i)
            EXPECT_GE(pauses[i], std::chrono::milliseconds(c.gaps[i])) << c.name << ": before connection " << i + 2;
    }
}

TEST_F(ClientTest, NewSettingsEndAPauseAtOnce) {
    peer.SetResponder([](const ScriptedPeer::Frame& f) -> std::vector<Bytes> {
        if (f.header.kind != ctwire::kLogin) return {};
        return {ctwire::EncodeResponseFrame(0, 1, ctwire::kLogin), Bytes{}};
    });
    CTReconnectPolicy slow = QuickPolicy();
    // After the refusal the client would now pause for a minute. A second connection within 5
    // seconds can therefore only come from the new call of Start.
    slow.longestStep = 60s;
    client->SetReconnectPolicy(slow);
    Start();
    ASSERT_TRUE(peer.WaitForConnections(1));
    ASSERT_TRUE(events.WaitForCount(CTEventDisconnected, 1));
    // Time for a retry that ignored the refusal to show itself.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(peer.Connections(), 1) << "a refused login is not retried at once";
    client->password = u"corrected";
    Start();
    EXPECT_TRUE(peer.WaitForConnections(2, 5s));
}

// Counts the frames of kind 999 handled; the first one blocks the dispatch
// thread until released, as a message box of the window would.
struct HeldUpWindow {
    static void Handler(void* context, uint32_t event, uint32_t kind, uint32_t, uint32_t) {
        auto* self = static_cast<HeldUpWindow*>(context);
        if (event != CTEventHandled || kind != 999) return;
        // Counts before it waits, so the blocked frame is already included in `handled`. Later
        // frames find the count above 0 and pass straight through.
        if (self->handled++ == 0) self->released.wait();
    }
    bool WaitForHandled(int count) {
        // At most 6000 pauses of 10 ms, about a minute. The comparison after the loop is for
        // equality, so a frame handled twice fails as well as one that was lost.
        for (int i = 0; i < 6000 && handled < count; ++i) std::this_thread::sleep_for(10ms);
        return handled == count;
    }
    std::promise<void> release;
    // Taken from `release` and therefore declared after it.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> handled{0};
};

TEST(ClientBackPressure, AHeldUpDispatcherMakesTheServiceWait) {
    struct Case {
        const char* name;
        size_t payloadBytes;
        int frames;
        uint64_t bound;
        bool stalls;  // whether the frames outgrow the sockets' buffers too
    };
    const Case cases[] = {
        // 64 MiB: far more than the bound and the sockets' buffers.
        {"large frames, bounded by bytes", 64 << 10, 1024, 1 << 20, true},
        // Empty frames, bounded by their number: more of them than the
        // queue's count can hold must not be lost behind it either.
        {"empty frames, bounded by count", 0, 100000, kCTQueueBound, false},
    };
    for (const Case& c : cases) {
        // Declared before the client, whose dispatch thread uses it until the client is destroyed.
        HeldUpWindow window;
        CTClient client;
        client.SetEventHandler(&HeldUpWindow::Handler, &window);
        client.account = u"guest";
        client.password = u"570918";
        // Set before Start, so that the bound holds from the first frame received.
        client.responses.SetQueueBound(c.bound);
        CMSocket listener;
        ASSERT_EQ(listener.Listen("127.0.0.1", 0), 1);
        ASSERT_EQ(client.Start("127.0.0.1", listener.LocalPort()), 1);
        CMSocket service;
        // The test accepts the connection itself and sends raw frames, because it needs to see
        // when its own Send stops making progress.
        ASSERT_EQ(listener.Accept(&service, 10000), 1);
        const Bytes login = ctwire::EncodeResponseFrame(0, 0, ctwire::kLogin);
        ASSERT_EQ(service.Send(login.data(), login.size()), long(login.size()));
        const Bytes frame = ctwire::EncodeResponseFrame(0, 0, 999, Bytes(c.payloadBytes, 0x3C));
        // Frames go out in batches of about 64 KiB.
        const int perSend = std::max<int>(1, int((64 << 10) / frame.size()));
        Bytes batch;
        // A large frame with its header exceeds 64 KiB, so the division gives 0 and perSend is
        // raised to 1. Empty frames are packed many to a batch, which spares a system call for
        // each.
        for (int i = 0; i < perSend; ++i) batch.insert(batch.end(), frame.begin(), frame.end());
        std::atomic<int> sent{0};
        // From here to the join only EXPECT is used: an ASSERT would return with the thread still
        // joinable, and its destructor would end the program.
        std::thread sender([&] {
            for (int i = 0; i < c.frames; i += perSend) {
                // The last batch may be shorter: only as many frames as are left are sent from the
                // front of the buffer. If Send fails the thread just returns, and the count
                // compared below comes out too low.
                const int n = std::min(perSend, c.frames - i);
                if (service.Send(batch.data(), n * frame.size(), 60000) != long(n * frame.size())) return;
                sent += n;
            }
        });
        // Until the sender stalls or is done.
        int before = -1;
        // Ends when everything is sent or when half a second passes without progress. Starting
        // `before` at -1 makes the loop run at least once even if nothing was sent yet.
        while (sent != before && sent < c.frames) {
            before = sent;
            std::this_thread::sleep_for(500ms);
        }
        if (c.stalls) {
            EXPECT_LT(sent, c.frames) << c.name;
        }
        // Over the bound by at most what one receive of 16 KiB completes.
        const uint64_t slack = (16384 / ctwire::response::kHeaderSize + 1) * (frame.size() + kCTQueuedRecordCost);
        // Two limits apply, one in bytes and one in records, and the larger of them is the ceiling
        // here. The slack covers the smallest possible frames: one receive can complete 16384
        // divided by the header size, plus one that was begun earlier.
        EXPECT_LE(client.responses.QueuedBytes(), std::max<uint64_t>(c.bound, kCTQueueItemLimit * kCTQueuedRecordCost) + slack)
            << c.name;
        // Lets the dispatcher go on. The queue then drains, the client reads again and the stalled
        // Send continues, so the join must come after this line.
        window.release.set_value();
        sender.join();
        EXPECT_EQ(sent, c.frames) << c.name;
        EXPECT_TRUE(window.WaitForHandled(c.frames)) << c.name << ": " << window.handled << " handled";
        // The byte count must return to exactly 0. A record charged and released with different
        // sizes would leave a remainder and slowly use up the bound.
        EXPECT_EQ(client.responses.QueuedBytes(), 0u) << c.name;
    }
}

TEST_F(ClientTest, SequenceNumbersRiseOnTheWireWhateverThreadsSend) {
    StartLoggedIn();
    client->SetDeviceOfInterest(2, 5);
    constexpr int kThreads = 4, kEach = 300;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // (Not the catalogue: one of its requests is outstanding at a time.)
                if (t % 2) client->RequestFirmwareText(1, 1033);
                else client->RequestUserList();
            }
        });
    for (auto& s : senders) s.join();
    ASSERT_TRUE(peer.WaitForFrames(size_t(kThreads) * kEach + 1));
    const auto frames = peer.Frames();
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_GT(frames[i].header.sequence, frames[i - 1].header.sequence) << "frame " << i;
}

TEST_F(ClientTest, StartWhileConnectedReconnectsWithTheNewSettings) {
    StartLoggedIn();
    // The first connection has already reported its own connected event. Clearing it makes the
    // wait below see only the new one.
    events.Clear();
    client->account = u"other";
    // The client is still running. Start has to end the old connection and report that before it
    // announces the new one.
    Start();
    ASSERT_TRUE(peer.WaitForConnections(2));
    ASSERT_TRUE(events.WaitForCount(CTEventConnected, 1));
    const auto all = events.Events();
    const auto disconnected = std::find(all.begin(), all.end(), RecordedEvent{CTEventDisconnected, 0, 0, 0});
    const auto connected = std::find(all.begin(), all.end(), RecordedEvent{CTEventConnected, 0, 0, 0});
    // If the disconnection was not reported, its iterator is the end of the list and this fails.
    EXPECT_LT(disconnected, connected);
    ASSERT_TRUE(peer.WaitFor([](const auto& f) { return f.back().connection == 2; }));
    const auto frames = peer.Frames();
    const auto login = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f.connection == 2; });
    EXPECT_EQ(ctwire::DecodeLogin(login->payload)->account, u"other");
}

TEST_F(ClientTest, StartRefusesSettingsThatCannotBeSent) {
    // One unit over the limit, with a recognisable text so that the last check can tell whether
    // the error message repeats the password.
    const std::u16string secret = u"hunter2-hunter2-hunter2-hunter2-x";  // 33 code units
    struct Case {
        const char* name;
        std::u16string account, password;
        std::string host;
        int accepted;
    };
    const std::u16string full(32, u'a');
    // The limits are tested at the edge: 32 code units pass and 33 do not, and a host name of 128
    // characters is one too long.
    const Case cases[] = {
        {"32-unit account and password fit", full, full, "127.0.0.1", 1},
        {"account over 32", full + u"a", u"p", "127.0.0.1", 0},
        {"password over 32", u"guest", secret, "127.0.0.1", 0},
        {"host name over 127", u"guest", u"p", std::string(128, 'h'), 0},
        {"host name not ASCII", u"guest", u"p", "h\xC3\xA9te", 0},
    };
    for (const auto& c : cases) {
        CTClient cl;
        cl.account = c.account;
        cl.password = c.password;
        EXPECT_EQ(cl.Start(c.host, 1), c.accepted) << c.name;
        // An error text exists exactly when Start refused, and `enabled` follows the same result,
        // so a refused client does not go on to connect.
        EXPECT_EQ(cl.StartError().empty(), c.accepted == 1) << c.name;
        EXPECT_EQ(cl.enabled, c.accepted) << c.name;
        EXPECT_EQ(cl.StartError().find("hunter2"), std::string::npos);
    }
}

TEST_F(ClientTest, RequestsAreDroppedAtOnceWithoutALoggedInConnection) {
    client->deviceType = 2;
    client->hardwareVersion = 5;
    client->RequestFirmwareList();  // not started
    EXPECT_EQ(client->framesDropped, 1u);
    // The request is announced although its frame is dropped, so this event alone does not prove
    // that anything was sent.
    EXPECT_EQ(events.Events(), (std::vector<RecordedEvent>{{CTEventRequest, 200, 0, 0}}));
}

// A listener whose accept queue is full: the kernel drops further SYNs, so
// a connection attempt to it stays pending until its time-out.
class FullBacklog {
public:
    FullBacklog() {
        // The smallest backlog, and nothing ever calls Accept, so a connection that gets in keeps
        // its place in the queue.
        listener.Listen("127.0.0.1", 0, 0);
        // More attempts than the queue has room for. Those that find it full give up after 300 ms
        // each, which only costs the constructor a little time.
        for (auto& s : fillers) s.Connect("127.0.0.1", listener.LocalPort(), 300);
    }
    uint16_t Port() const { return listener.LocalPort(); }
    CMSocket listener;
    CMSocket fillers[4];
};

TEST_F(ClientTest, ACallerNeverWaitsForAPendingConnect) {
    FullBacklog blackhole;
    client->deviceType = 2;
    client->hardwareVersion = 5;
    ASSERT_EQ(client->Start("127.0.0.1", blackhole.Port()), 1);
    while (client->connectAttempts == 0) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(events.Of(CTEventConnected).empty()) << "the attempt was expected to hang";
    const auto begun = Clock::now();
    client->RequestFirmwareList();
    client->RequestUserList();
    // Waiting for the attempt would take its 10 s time-out.
    EXPECT_LT(Clock::now() - begun, 5s);
    EXPECT_EQ(client->framesSent, 0u);
    EXPECT_EQ(client->framesDropped, 2u);
}

TEST_F(ClientTest, DestructionIsPromptWhateverTheClientIsWaitingFor) {
    FullBacklog blackhole;
    ScriptedPeer silent;  // accepts and never answers
    struct Case {
        const char* name;
        std::string host;
        uint16_t port;
        bool waitConnected;
    };
    // One case for each thing a client thread can be stuck in. The .invalid domain is reserved and
    // never names a real host.
    const Case cases[] = {
        {"pending connect", "127.0.0.1", blackhole.Port(), false},
        {"pending receive", "127.0.0.1", silent.Port(), true},
        {"name lookup", "tarvel-cloud.example.invalid", 2936, false},
    };
    for (const auto& c : cases) {
        EventRecorder seen;
        auto cl = std::make_unique<CTClient>();
        cl->SetEventHandler(&EventRecorder::Handler, &seen);
        cl->account = u"guest";
        cl->password = u"570918";
        ASSERT_EQ(cl->Start(c.host, c.port), 1);
        if (c.waitConnected) {
            // The silent service never answers the login, but the connected event follows the
            // sending of it, so from here on the client is waiting to receive.
            ASSERT_TRUE(seen.WaitForCount(CTEventConnected, 1)) << c.name;
        }
        while (cl->connectAttempts == 0) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(100ms);
        // Taken just before the destruction. The pause above lets earlier events arrive, so that
        // they are not mistaken for events of the dying client.
        const size_t heard = seen.Events().size();
        const auto begun = Clock::now();
        cl.reset();
        EXPECT_EQ(seen.Events().size(), heard) << c.name << ": no event from a client being destroyed";
        // The connection time-out is 10 s: a destructor that waited for the
        // attempt would take that long.
        EXPECT_LT(Clock::now() - begun, 3s) << c.name;
    }
}

TEST_F(ClientTest, APayloadAboveTheBoundDropsTheConnection) {
    StartLoggedIn();
    auto header = ctwire::EncodeResponseHeader(0, 0, ctwire::kFirmwarePackage, nullptr, 0);
    // One byte over the limit, written into a header that was valid before. The header checksum is
    // computed again after that, so that the frame is rejected for its length and not for a wrong
    // checksum.
    ctwire::PutU32(&header[ctwire::response::kPayloadLengthAt], kCTMaxPayloadLength + 1);
    ctwire::PutU32(&header[ctwire::response::kHeaderChecksumAt],
                   ctwire::Checksum(header.data(), ctwire::response::kHeaderChecksumAt));
    // Only the header is sent: the client has to act on the announced length without waiting for a
    // payload.
    peer.Send(Bytes(header.begin(), header.end()));
    ASSERT_TRUE(events.WaitForCount(CTEventDisconnected, 1));
    ASSERT_TRUE(peer.WaitForConnections(2));
    // Two, because the login of StartLoggedIn is still among the recorded events. The second shows
    // that the client recovered.
    ASSERT_TRUE(events.WaitForCount(CTEventHandled, 2, ctwire::kLogin));
}

TEST_F(ClientTest, CatalogueDescriptionAndPackageOverTheWire) {
    Bytes firmware(1 << 20), resource(3000);
    // The shifted term changes the pattern every 512 bytes: index 0 gives 0 and index 512 gives 1.
    // Without it the data would repeat every 256 bytes, and a block lost or out of place could go
    // unnoticed.
    for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<uint8_t>(i * 13 ^ (i >> 9));
    for (size_t i = 0; i < resource.size(); ++i) resource[i] = static_cast<uint8_t>(i);
    const auto packed = *ctwire::EncodePackedPackage(ctwire::EncodePackage(firmware, resource));
    const std::vector<ctwire::FirmwareEntry> builds = {{1, 1, 0, 0, 0, 10, 0, u"2024-01-01"},
                                                       {2, 1, 2, 0, 0, 20, 0, u"2024-02-01"}};
    peer.SetResponder([&](const ScriptedPeer::Frame& f) -> std::vector<Bytes> {
        switch (f.header.kind) {
            case ctwire::kLogin: return {ctwire::EncodeResponseFrame(0, 0, ctwire::kLogin)};
            case ctwire::kFirmwareList: return {ctwire::EncodeResponseFrame(0, 0, 200, ctwire::EncodeFirmwareList(builds))};
            case ctwire::kFirmwareText: return {ctwire::EncodeResponseFrame(0, 0, 310, ctwire::EncodeFirmwareText(u"说明"))};
            // The package comes back packed, as kind 211. The other tests send it plain, as kind
            // 210.
            case ctwire::kFirmwarePackage: return {ctwire::EncodeResponseFrame(0, 0, 211, packed)};
            default: return {};
        }
    });
    EventRecorder ofPackage;
    // Installed before Start, while no frame can arrive yet.
    client->SetKindHandler(ctwire::kFirmwarePackage, &EventRecorder::Handler, &ofPackage);
    client->deviceType = 2;
    client->hardwareVersion = 5;
    Start();
    ASSERT_TRUE(events.WaitForCount(CTEventHandled, 1, ctwire::kFirmwareList));
    {
        CMLockGuard hold(client->firmwareList.lock);
        ASSERT_EQ(client->firmwareList.count, 2);
        // The service sent build 1 first and build 2 second; the client keeps build 2 at the head.
        EXPECT_EQ(static_cast<CTResponseFirmwareNode*>(client->firmwareList.head)->firmwareId, 2u);
    }
    client->RequestFirmwareText(2, 2052);
    ASSERT_TRUE(events.WaitForCount(CTEventHandled, 1, ctwire::kFirmwareText));
    EXPECT_EQ(client->firmwareText.firmwareText, u"说明");

    const uint8_t uid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    client->RequestFirmware(uid, 1, 2, 0);
    ASSERT_TRUE(events.WaitForCount(CTEventHandled, 1, ctwire::kFirmwarePackage));
    {
        // Held while the buffers are compared, because the client's own threads fill them.
        CMLockGuard hold(client->firmwarePackage.lock);
        const auto& p = client->firmwarePackage;
        EXPECT_EQ(Bytes(p.firmwareImage.data, p.firmwareImage.data + p.firmwareImage.length), firmware);
        EXPECT_EQ(Bytes(p.resourceImage.data, p.resourceImage.data + p.resourceImage.length), resource);
    }
    const auto frames = peer.Frames();
    const auto request = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f.header.kind == 211; });
    ASSERT_NE(request, frames.end());
    const auto decoded = ctwire::DecodePackageRequest(request->payload);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->deviceType, 2);
    EXPECT_EQ(decoded->hardwareVersion, 5);
    // The last byte of the identifier shows that all twelve were copied into the request.
    EXPECT_EQ(decoded->deviceUid[11], 12);
    EXPECT_EQ(decoded->minor, 2);
    // The handler of kind 211 hears the request, the header, the progress
    // and the result, and nothing of other kinds.
    ASSERT_TRUE(ofPackage.WaitForCount(CTEventHandled, 1));  // it hears after the event handler
    // The recorder is local to this test while the client belongs to the fixture and is destroyed
    // later. Without removing the handler the client could report to a recorder that no longer
    // exists.
    client->SetKindHandler(ctwire::kFirmwarePackage, nullptr, nullptr);
    const auto seen = ofPackage.Events();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), (RecordedEvent{CTEventRequest, 211, 0, 0}));
    EXPECT_EQ(seen.back(), (RecordedEvent{CTEventHandled, 211, 0, 0}));
    for (const auto& e : seen) EXPECT_EQ(e.kind, 211u);
    EXPECT_FALSE(ofPackage.Of(CTEventProgress).empty());
}

}  // namespace
