// The firmware service's sessions, driven in-process through a raw peer:
// login, every request kind, the faults and the frames of its own accord.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <thread>

#include "cloud/ct_wire.h"
#include "server_peer.h"
#include "sim/server/request_reader.h"
#include "sim/server/server.h"

namespace {

using namespace std::chrono_literals;
using srvtest::RawPeer;
using srvtest::RawResponse;

// Loads a small catalogue and one account for each test, but leaves the server unstarted, so that
// a test can change options first and then call StartServer. Members are destroyed in reverse
// order: server is declared last and so goes before the catalogue and accounts it was built from,
// and before the folder is removed.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Build 7, version 1.1.0, has a resource and two texts; build 8 below, version 1.2.0, is a
        // debug build with neither. The ids, sizes and versions expected in the tests come from
        // these lines.
        dir.Write("b/build.manifest",
                  "id = 7\ndevice-type = 3\nhardware-version = 1\nversion = 1.1.0\ndate = 2026-05-18\n"
                  "firmware = fw.bin\nresource = res.bin\ntext.1033 = New sounds\ntext.2052 = 新音效\n");
        dir.Write("b/fw.bin", std::string(3000, 'f'));
        dir.Write("b/res.bin", std::string(1000, 'r'));
        dir.Write("d/build.manifest",
                  "id = 8\ndevice-type = 3\nhardware-version = 1\nversion = 1.2.0\ndebug = yes\nfirmware = fw.bin\n");
        dir.Write("d/fw.bin", "debug");
        // The detail line comes back in the device detail answer for type 3, the record line in
        // the payload of frames of kind 150.
        dir.Write("catalogue.manifest", "detail.3 = 1 2 Sound module\nrecord.1 = a Bench\nstring.2 = 5 Notice\n");
        std::string error;
        ASSERT_TRUE(catalogue.Load(dir.Root(), &error)) << error;
        // After name and password come the user value, 9, and the name shown, which may hold
        // spaces; both return in the login answer and the user list.
        ASSERT_TRUE(accounts.Parse("guest 570918 9 Demo user\n", &error)) << error;
        options.port = 0;
        options.quiet = true;
        // Refused logins earn no delay here but in the tests of the delay.
        options.loginDelay = std::chrono::milliseconds(0);
    }
    void StartServer() {
        // Options are handed over here, so later changes to them need another StartServer. On a
        // second call the assignment destroys the old server before the new one starts.
        server = std::make_unique<srv::Server>(catalogue, accounts, options);
        std::string error;
        ASSERT_TRUE(server->Start(&error)) << error;
    }
    // An ASSERT in a helper leaves only the helper: after a failed login the test itself goes on,
    // and its later checks fail as well.
    void ConnectAndLogin(RawPeer& peer) {
        ASSERT_TRUE(peer.Connect(server->Port()));
        ASSERT_EQ(peer.Login("guest", "570918"), 0);
    }
    // Takes the next frame whatever it is, so no pushed frame may be waiting when it is called.
    // Without an answer it records the failure and returns an empty response.
    RawResponse Ask(RawPeer& peer, uint32_t kind, ctwire::ByteView payload = {}) {
        EXPECT_TRUE(peer.SendRequest(kind, payload));
        auto r = peer.Receive();
        EXPECT_TRUE(r.has_value()) << "no answer to kind " << kind;
        return r.value_or(RawResponse{});
    }

    srvtest::TempDir dir;
    srv::Catalogue catalogue;
    srv::Accounts accounts;
    srv::ServerOptions options;
    std::unique_ptr<srv::Server> server;
};

ctwire::Bytes PackageRequest(uint8_t major, uint8_t minor, uint8_t patch) {
    ctwire::PackageRequest r;
    // Type 3 and hardware version 1 are those of the fixture's builds; only the version decides
    // whether a package is found.
    r.deviceType = 3;
    r.hardwareVersion = 1;
    r.major = major;
    r.minor = minor;
    r.patch = patch;
    const auto bytes = ctwire::EncodePackageRequest(r);
    return {bytes.begin(), bytes.end()};
}

// Undoes a packed payload: the unpacked size in bytes 0 to 3, the packed size in bytes 4 to 7, the
// zlib stream from byte 8. The payload must hold at least those 8 bytes. A stream that does not
// unpack gives an empty result, which then fails the comparison.
ctwire::Bytes Unpack(const ctwire::Bytes& payload) {
    const uint32_t unpacked = ctwire::GetU32(payload.data());
    ctwire::Bytes out(unpacked);
    // A variable of its own, because uncompress wants a uLongf, which can be wider than 32 bits,
    // and writes the real size back into it.
    uLongf size = unpacked;
    if (uncompress(out.data(), &size, payload.data() + 8, ctwire::GetU32(payload.data() + 4)) != Z_OK) return {};
    out.resize(size);
    return out;
}

TEST_F(SessionTest, LoginIsCheckedAgainstTheAccounts) {
    StartServer();
    struct Case {
        const char* account;
        const char* password;
        long result;
    };
    // An unknown account gets the same result as a wrong password, so the answer does not tell
    // which names exist. "GUEST" shows that names are matched by case.
    for (const auto& c : {Case{"guest", "570918", 0}, Case{"guest", "570919", 1}, Case{"nobody", "570918", 1},
                          Case{"guest", "", 1}, Case{"GUEST", "570918", 1}}) {
        // A new connection for each case: the table holds four refusals, and three on one
        // connection would end it.
        RawPeer peer;
        ASSERT_TRUE(peer.Connect(server->Port()));
        EXPECT_EQ(peer.Login(c.account, c.password), c.result) << c.account << "/" << c.password;
    }
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(server->Port()));
    // Built by hand because RawPeer::Login returns only the result, while the checks below need
    // the whole answer.
    const auto login = ctwire::EncodeLogin({0, u"guest", u"570918"});
    ASSERT_TRUE(peer.SendRequest(ctwire::kLogin, *login));
    const auto accepted = peer.Receive();
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(accepted->headerOk && accepted->payloadOk);
    ASSERT_EQ(accepted->payload.size(), ctwire::login_result::kSize);
    EXPECT_EQ(ctwire::GetText(accepted->payload.data(), ctwire::login_result::kUserNameBytes), u"Demo user");
    EXPECT_EQ(ctwire::GetU32(accepted->payload.data() + ctwire::login_result::kUserValueAt), 9u);
    // The answer's tag is the request's sequence number (the login was frame 0).
    EXPECT_EQ(accepted->header.tag, 0u);

    RawPeer shortLogin;
    ASSERT_TRUE(shortLogin.Connect(server->Port()));
    // A login payload of the wrong size gets an answer of its own, bad request, and is not treated
    // as a wrong password.
    EXPECT_EQ(Ask(shortLogin, ctwire::kLogin, ctwire::Bytes(100)).header.result, srv::kResultBadRequest);
}

TEST_F(SessionTest, NothingButTheLoginIsAnsweredBeforeALogin) {
    StartServer();
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(server->Port()));
    // Sent first on purpose: if the keep-alive were answered, Ask below would receive that answer
    // and the check of its kind would fail.
    ASSERT_TRUE(peer.SendRequest(ctwire::kKeepAlive));
    const auto fw = ctwire::EncodeFirmwareListRequest(3, 1);
    const auto r = Ask(peer, ctwire::kFirmwareList, fw);
    EXPECT_EQ(r.header.kind, ctwire::kFirmwareList);
    EXPECT_EQ(r.header.result, srv::kResultNotLoggedIn);
    EXPECT_TRUE(r.payload.empty());
    EXPECT_EQ(peer.Login("guest", "wrong"), srv::kResultLoginRefused);
    // A refused login leaves the connection open but not logged in, so the next request is still
    // turned away.
    EXPECT_EQ(Ask(peer, ctwire::kUserList).header.result, srv::kResultNotLoggedIn);
}

TEST_F(SessionTest, ThreeWrongPasswordsEndTheConnection) {
    StartServer();
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(server->Port()));
    // The third refusal is still answered before the connection closes; otherwise Login would
    // return -1 in the last round.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(peer.Login("guest", "guess" + std::to_string(i)), srv::kResultLoginRefused);
    EXPECT_TRUE(peer.ClosedWithin(10s));
}

TEST_F(SessionTest, AnswersEveryRequestKindWithItsOwnKind) {
    StartServer();
    RawPeer peer;
    ConnectAndLogin(peer);

    const auto list = Ask(peer, ctwire::kFirmwareList, ctwire::EncodeFirmwareListRequest(3, 1));
    ASSERT_EQ(list.header.result, 0u);
    // Two bytes of count, then the entries one after another, each of fixed size; that is why the
    // second starts at 2 + kSize.
    ASSERT_EQ(list.payload.size(), 2 + 2 * ctwire::firmware_entry::kSize);
    EXPECT_EQ(ctwire::GetU16(list.payload.data()), 2);
    const auto e0 = ctwire::DecodeFirmwareEntry(list.payload.data() + 2);
    const auto e1 = ctwire::DecodeFirmwareEntry(list.payload.data() + 2 + ctwire::firmware_entry::kSize);
    EXPECT_EQ(e0.firmwareId, 7u);
    // Folds the version into one number: 1.1.0 gives 100 + 10 + 0 = 110.
    EXPECT_EQ(e0.major * 100 + e0.minor * 10 + e0.patch, 110);
    EXPECT_EQ(e0.debugBuild, 0);
    EXPECT_EQ(e0.firmwareSize, 3000u);
    EXPECT_EQ(e0.resourceSize, 1000u);
    EXPECT_EQ(e0.createDate, u"2026-05-18");
    EXPECT_EQ(e1.firmwareId, 8u);
    EXPECT_NE(e1.debugBuild, 0);  // the client decides whether to show it

    // Hardware version 2 has no builds. That is a success with a count of 0, not a "not found".
    const auto none = Ask(peer, ctwire::kFirmwareList, ctwire::EncodeFirmwareListRequest(3, 2));
    EXPECT_EQ(none.header.result, 0u);
    EXPECT_EQ(ctwire::GetU16(none.payload.data()), 0);

    const auto text = Ask(peer, ctwire::kFirmwareText, ctwire::EncodeFirmwareTextRequest(7, 2052));
    EXPECT_EQ(text.header.result, 0u);
    ASSERT_GE(text.payload.size(), 8u);
    // Three characters and a terminator at two bytes each make 8; the length field counts the
    // terminator.
    EXPECT_EQ(ctwire::GetU16(text.payload.data() + ctwire::firmware_text::kTextBytesAt), (3 + 1) * 2);
    EXPECT_EQ(ctwire::GetText(text.payload.data() + 8, text.payload.size() - 8), u"新音效");
    // The manifest has no text for 1036, so the one for 1033 is sent in its place.
    const auto fallback = Ask(peer, ctwire::kFirmwareText, ctwire::EncodeFirmwareTextRequest(7, 1036));
    EXPECT_EQ(ctwire::GetText(fallback.payload.data() + 8, fallback.payload.size() - 8), u"New sounds");
    // Build 8 exists but has no text at all: the answer is a success with an empty text, unlike
    // the unknown build 99 in the next test.
    const auto noText = Ask(peer, ctwire::kFirmwareText, ctwire::EncodeFirmwareTextRequest(8, 1033));
    EXPECT_EQ(noText.header.result, 0u);
    EXPECT_EQ(ctwire::GetText(noText.payload.data() + 8, noText.payload.size() - 8), u"");

    const auto package = Ask(peer, ctwire::kFirmwarePackage, PackageRequest(1, 1, 0));
    EXPECT_EQ(package.header.kind, ctwire::kFirmwarePackage);
    EXPECT_EQ(package.header.result, 0u);
    // Compares after unpacking, so the test does not depend on the exact bytes the compressor
    // produces.
    EXPECT_EQ(Unpack(package.payload), ctwire::EncodePackage(ctwire::Bytes(3000, 'f'), ctwire::Bytes(1000, 'r')));

    // The device type goes as two bytes, low byte first, so {3, 0} asks for type 3.
    const auto detail = Ask(peer, ctwire::kDeviceDetail, ctwire::Bytes{3, 0});
    EXPECT_EQ(detail.header.result, 0u);
    const ctwire::DeviceEntry expected{1, 2, u"Sound module"};
    EXPECT_EQ(detail.payload, ctwire::EncodeDeviceDetail({&expected, 1}));

    const auto users = Ask(peer, ctwire::kUserList);
    const ctwire::UserEntry me{u"Demo user", 9};
    EXPECT_EQ(users.payload, ctwire::EncodeUserList({&me, 1}));
}

TEST_F(SessionTest, RefusesRequestsItCannotServe) {
    StartServer();
    RawPeer peer;
    ConnectAndLogin(peer);
    struct Case {
        const char* what;
        uint32_t kind;
        ctwire::Bytes payload;
        uint32_t result;
    };
    const auto text99 = ctwire::EncodeFirmwareTextRequest(99, 1033);
    const Case cases[] = {
        {"no such version", ctwire::kFirmwarePackage, PackageRequest(9, 9, 9), srv::kResultNotFound},
        {"package request cut short", ctwire::kFirmwarePackage, ctwire::Bytes(18), srv::kResultBadRequest},
        {"no such build for a text", ctwire::kFirmwareText, {text99.begin(), text99.end()}, srv::kResultNotFound},
        {"text request too long", ctwire::kFirmwareText, ctwire::Bytes(7), srv::kResultBadRequest},
        {"list request too short", ctwire::kFirmwareList, ctwire::Bytes(3), srv::kResultBadRequest},
        {"detail request empty", ctwire::kDeviceDetail, {}, srv::kResultBadRequest},
        {"kind nobody knows", 999, {}, srv::kResultUnknownKind},
    };
    // One connection serves the whole table, which also shows that a refusal does not end the
    // session. Each answer repeats the kind asked for, even one the service does not know, and
    // carries no payload.
    for (const auto& c : cases) {
        const auto r = Ask(peer, c.kind, c.payload);
        EXPECT_EQ(r.header.kind, c.kind) << c.what;
        EXPECT_EQ(r.header.result, c.result) << c.what;
        EXPECT_TRUE(r.payload.empty()) << c.what;
    }
}

TEST_F(SessionTest, PlainPackagesGoAsKind210) {
    options.plainPackages = true;
    StartServer();
    RawPeer peer;
    ConnectAndLogin(peer);
    const auto package = Ask(peer, ctwire::kFirmwarePackage, PackageRequest(1, 1, 0));
    // With this option the answer's kind differs from the request's, and the payload is the
    // package itself, without the two size words that Unpack reads.
    EXPECT_EQ(package.header.kind, ctwire::kFirmwarePlain);
    EXPECT_EQ(package.payload, ctwire::EncodePackage(ctwire::Bytes(3000, 'f'), ctwire::Bytes(1000, 'r')));
}

TEST_F(SessionTest, KeepAlivesAndDamagedRequestsGoUnanswered) {
    StartServer();
    RawPeer peer;
    ConnectAndLogin(peer);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(peer.SendRequest(ctwire::kKeepAlive));
    auto badHeader = ctwire::EncodeRequestFrame(50, ctwire::kUserList);
    // One bit changed after the checksum was made, so the header no longer matches it.
    badHeader[ctwire::request::kSequenceAt] ^= 1;
    auto badPayload = ctwire::EncodeRequestFrame(51, ctwire::kDeviceDetail, ctwire::Bytes{3, 0});
    // The last byte belongs to the payload, so this frame has a sound header and fails only on the
    // payload checksum.
    badPayload.back() ^= 1;
    ASSERT_TRUE(peer.Send(badHeader));
    ASSERT_TRUE(peer.Send(badPayload));
    ASSERT_TRUE(peer.Send({0x00, 0xFF, 0x12, 0xFF, 0xAA}));  // noise
    const auto r = Ask(peer, ctwire::kUserList);
    EXPECT_EQ(r.header.kind, ctwire::kUserList);
    // Needed besides the check of the kind: the frame with the damaged header also asked for the
    // user list. Had it been answered, Ask would have taken that answer and the real one would
    // turn up here.
    EXPECT_EQ(peer.DrainFor(300ms), 0u);
}

TEST_F(SessionTest, ARequestAboveTheBoundEndsTheConnection) {
    StartServer();
    RawPeer peer;
    ConnectAndLogin(peer);
    // One byte above the bound, with correct checksums, so the length alone is the reason for
    // closing.
    ASSERT_TRUE(peer.Send(ctwire::EncodeRequestFrame(9, ctwire::kFirmwareList, ctwire::Bytes(srv::kMaxRequestPayload + 1))));
    EXPECT_TRUE(peer.ClosedWithin(10s));
}

TEST_F(SessionTest, FaultsDamageTheFirstResponseOfTheirKindOnly) {
    struct Case {
        const char* fault;
        bool headerOk, payloadOk;
    };
    for (const auto& c : {Case{"bad-header=200", false, true}, Case{"bad-payload=200", true, false}}) {
        // The options outlive each round, so the rule of the round before has to go or both faults
        // would be in force.
        options.faults.clear();
        srv::FaultSpec rule;
        ASSERT_TRUE(srv::ParseFault(c.fault, &rule));
        options.faults.push_back(rule);
        StartServer();
        RawPeer peer;
        ConnectAndLogin(peer);
        const auto damaged = Ask(peer, ctwire::kFirmwareList, ctwire::EncodeFirmwareListRequest(3, 1));
        EXPECT_EQ(damaged.headerOk, c.headerOk) << c.fault;
        EXPECT_EQ(damaged.payloadOk, c.payloadOk) << c.fault;
        // The same request again on the same connection: a rule without a count is used up by one
        // response.
        const auto clean = Ask(peer, ctwire::kFirmwareList, ctwire::EncodeFirmwareListRequest(3, 1));
        EXPECT_TRUE(clean.headerOk && clean.payloadOk) << c.fault;
        // The damage leaves the declared length as it was, which is what lets the client find the
        // start of the next frame.
        EXPECT_EQ(clean.payload.size(), damaged.payload.size()) << c.fault;
    }
}

TEST_F(SessionTest, OversizeAndCloseMidBreakTheStream) {
    // The rules name different kinds, so each waits for its own request and one server can carry
    // both.
    options.faults = {{srv::FaultKind::Oversize, ctwire::kFirmwareList, 1}, {srv::FaultKind::CloseMid, ctwire::kFirmwarePackage, 1}};
    options.oversizeLength = 0x10000000;
    StartServer();
    RawPeer peer;
    ConnectAndLogin(peer);
    ASSERT_TRUE(peer.SendRequest(ctwire::kFirmwareList, ctwire::EncodeFirmwareListRequest(3, 1)));
    // A maxPayload of 0 reads the header alone. With the default bound, Receive would set aside 64
    // MiB and wait out its time-out for bytes that never come.
    const auto oversize = peer.Receive(2s, 0);
    ASSERT_TRUE(oversize);
    EXPECT_TRUE(oversize->headerOk);
    EXPECT_EQ(oversize->header.payloadLength, 0x10000000u);
    EXPECT_EQ(peer.DrainFor(300ms), 0u);  // nothing follows the header

    // A new connection, because the first peer's stream is out of step: by its last header,
    // whatever follows would count as payload.
    RawPeer second;
    ConnectAndLogin(second);
    ASSERT_TRUE(second.SendRequest(ctwire::kFirmwarePackage, PackageRequest(1, 1, 0)));
    const auto cut = second.Receive(10s);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->headerOk);
    EXPECT_FALSE(cut->payloadOk);  // the connection closed inside the payload
    EXPECT_TRUE(second.ClosedWithin(10s));
}

TEST_F(SessionTest, SendsFramesOfItsOwnAccordAfterLoginAndOnRequest) {
    // Each item is a kind with an optional result after the colon: 220 alone means result 0, 300:7
    // means result 7.
    ASSERT_TRUE(srv::ParseUnsolicitedList("220,150:0,300:7", &options.afterLogin));
    options.floodCount = 25;
    StartServer();
    RawPeer idle;  // connected, never logged in: gets nothing
    ASSERT_TRUE(idle.Connect(server->Port()));
    RawPeer peer;
    ConnectAndLogin(peer);
    const uint32_t kinds[] = {220, 150, 300};
    // The frames must come in the order of the list, since Receive takes them as they arrive.
    for (const uint32_t kind : kinds) {
        const auto r = peer.Receive();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->header.kind, kind);
        EXPECT_EQ(r->header.result, kind == 300 ? 7u : 0u);
        if (kind == 150) {
            // The content of the fixture's record.1 line: number 1, then "a", then "Bench".
            const ctwire::RecordEntry bench{1, u"a", u"Bench"};
            EXPECT_EQ(r->payload, ctwire::EncodeDeviceRecords({&bench, 1}));
        }
        if (kind == 220) {
            EXPECT_TRUE(r->payload.empty());
        }
    }
    // The 25 flood frames have to be read off before SendToAll, or the Receive after it would
    // return one of them instead of kind 230.
    for (int i = 0; i < 25; ++i) {
        const auto r = peer.Receive();
        ASSERT_TRUE(r && r->headerOk && r->payloadOk) << i;
    }
    // Counts logged-in sessions only, so idle is left out; CloseAll below closes both connections
    // and returns 2.
    EXPECT_EQ(server->SendToAll(230, 0), 1);
    const auto pushed = peer.Receive();
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->header.kind, 230u);
    EXPECT_EQ(idle.DrainFor(200ms), 0u);
    EXPECT_EQ(server->CloseAll(), 2);
    EXPECT_TRUE(peer.ClosedWithin(10s));
    EXPECT_TRUE(idle.ClosedWithin(10s));
}

TEST_F(SessionTest, ServesManyClientsAtOnce) {
    StartServer();
    constexpr int kClients = 12;
    std::vector<std::thread> clients;
    // Counted by all the client threads at once, hence atomic. A client that fails anywhere
    // returns early and is missing from the total.
    std::atomic<int> served{0};
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&] {
            RawPeer peer;
            if (!peer.Connect(server->Port()) || peer.Login("guest", "570918") != 0) return;
            for (int k = 0; k < 5; ++k) {
                if (!peer.SendRequest(ctwire::kFirmwarePackage, PackageRequest(1, 1, 0))) return;
                const auto r = peer.Receive();
                if (!r || !r->payloadOk || r->header.result != 0) return;
            }
            ++served;
        });
    // Joined before the count is read and before the server goes; the threads use both by
    // reference.
    for (auto& t : clients) t.join();
    EXPECT_EQ(served, kClients);
}

TEST_F(SessionTest, ASilentConnectionIsClosed) {
    options.idleTimeout = 1s;
    StartServer();
    RawPeer silent;
    ASSERT_TRUE(silent.Connect(server->Port()));
    // Far longer than the time-out of one second, so a busy machine does not fail the test;
    // ClosedWithin returns as soon as the close is seen.
    EXPECT_TRUE(silent.ClosedWithin(20s));
}

// Sends the frame a byte at a time, `gap` apart, until done or the service
// has closed; true when the whole frame went out.
bool Dribble(RawPeer& peer, const ctwire::Bytes& frame, std::chrono::milliseconds gap) {
    for (uint8_t b : frame) {
        // Once the service has closed, a later send fails, though not necessarily the very next
        // one; the rest of the frame is then not sent.
        if (!peer.Send({b})) return false;
        std::this_thread::sleep_for(gap);
    }
    return true;
}

TEST_F(SessionTest, SlowClientsAreClosedAfterTheRequestDeadline) {
    // With a pause of 20 ms after each byte, 15 bytes use up these 300 ms, and both dribbled
    // frames are longer than that.
    options.requestTimeout = 300ms;
    StartServer();
    const auto login = ctwire::EncodeRequestFrame(0, ctwire::kLogin, *ctwire::EncodeLogin({0, u"guest", u"570918"}));
    // Sequence 1, because the login that ConnectAndLogin sends has already used 0 on that
    // connection.
    const auto list = ctwire::EncodeRequestFrame(1, ctwire::kFirmwareList, ctwire::Bytes{3, 0, 1, 0});
    struct Case {
        const char* name;
        bool logIn;
        std::function<void(RawPeer&)> act;
        bool closed;
    };
    const Case cases[] = {
        {"connected, never a login", false, [](RawPeer&) {}, true},
        {"the login a byte at a time", false, [&](RawPeer& p) { Dribble(p, login, 20ms); }, true},
        {"a request a byte at a time", true, [&](RawPeer& p) { Dribble(p, list, 20ms); }, true},
        // Whole frames, however slowly they follow each other, are no fault.
        {"keep-alives now and then", true,
         [](RawPeer& p) {
             // Five pauses of 200 ms last a second, more than three times the deadline. The
             // session survives only if the deadline runs for each request and not for the session
             // as a whole.
             for (int i = 0; i < 5; ++i) {
                 p.SendRequest(ctwire::kKeepAlive);
                 std::this_thread::sleep_for(200ms);
             }
         },
         false},
    };
    for (const Case& c : cases) {
        RawPeer peer;
        if (c.logIn) {
            ConnectAndLogin(peer);
        } else {
            ASSERT_TRUE(peer.Connect(server->Port()));
        }
        const auto begun = std::chrono::steady_clock::now();
        c.act(peer);
        if (c.closed) {
            EXPECT_TRUE(peer.ClosedWithin(5s)) << c.name;
            EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s) << c.name;
        } else {
            // Two checks, because a quiet socket alone proves little: the connection stays open
            // for a while and then still answers a request.
            EXPECT_FALSE(peer.ClosedWithin(100ms)) << c.name;
            EXPECT_EQ(Ask(peer, ctwire::kFirmwareList, ctwire::Bytes{3, 0, 1, 0}).header.result, 0u) << c.name;
        }
    }
}

TEST_F(SessionTest, AboveTheCapANewcomerTakesThePlaceOfOneNotLoggedIn) {
    options.maxSessions = 3;
    StartServer();
    // Three connections that never log in fill the service.
    RawPeer idle[3];
    for (auto& p : idle) ASSERT_TRUE(p.Connect(server->Port()));
    std::this_thread::sleep_for(100ms);  // all three accepted, in order
    // A client that logs in is served all the same; the oldest idle
    // connection made room for it.
    RawPeer a;
    // The fourth connection against a cap of 3. It is let in at once, and idle[0], the first to
    // connect, is closed for it.
    ConnectAndLogin(a);
    EXPECT_TRUE(idle[0].ClosedWithin(5s));
    // An open connection makes ClosedWithin wait its full time, so the time for an expected "no"
    // is kept short.
    EXPECT_FALSE(idle[2].ClosedWithin(50ms));
    RawPeer b, c;
    // These two take the places of idle[1] and idle[2]; after them a, b and c fill the service,
    // all logged in.
    ConnectAndLogin(b);
    ConnectAndLogin(c);
    // Every session is logged in now: a fourth client takes the place of
    // the one silent for longest (a, whose last request was its login),
    // rather than being locked out by sessions that only keep alive.
    EXPECT_EQ(Ask(b, ctwire::kFirmwareList, ctwire::Bytes{3, 0, 1, 0}).header.result, 0u);
    // Asking on b and c makes their last requests newer than a's login, which leaves a as the one
    // silent for longest.
    EXPECT_EQ(Ask(c, ctwire::kFirmwareList, ctwire::Bytes{3, 0, 1, 0}).header.result, 0u);
    RawPeer d;
    ConnectAndLogin(d);
    EXPECT_TRUE(a.ClosedWithin(5s));
    // All three are asked, to show that exactly one session gave way to d.
    for (RawPeer* p : {&b, &c, &d}) EXPECT_EQ(Ask(*p, ctwire::kFirmwareList, ctwire::Bytes{3, 0, 1, 0}).header.result, 0u);
}

TEST_F(SessionTest, OneAddressHoldsNoMoreThanItsShare) {
    // Well above the three connections made here, so only the bound for one address can be what
    // closes a session.
    options.maxSessions = 10;
    options.maxSessionsPerAddress = 2;
    StartServer();
    RawPeer a, b;
    ConnectAndLogin(a);
    ConnectAndLogin(b);
    // This request comes after b's login, so b is now the longer silent although a connected
    // first. It tells a choice by silence from a choice by age.
    EXPECT_EQ(Ask(a, ctwire::kFirmwareList, ctwire::Bytes{3, 0, 1, 0}).header.result, 0u);
    // A third from the same address replaces its own longest silent one.
    RawPeer c;
    ConnectAndLogin(c);
    EXPECT_TRUE(b.ClosedWithin(5s));
    for (RawPeer* p : {&a, &c}) EXPECT_EQ(Ask(*p, ctwire::kFirmwareList, ctwire::Bytes{3, 0, 1, 0}).header.result, 0u);
}

// Guesses over ever new connections wait for the refusals before them:
// each refusal from an address doubles what the next attempt from it
// waits, whichever connection it comes on; the right password still logs
// in, after its wait.
TEST_F(SessionTest, RefusedLoginsDelayTheNextGuessesFromTheirAddress) {
    // The fixture turns the delay off, so it has to be set again before the server is built.
    options.loginDelay = 100ms;
    StartServer();
    const auto begun = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
        // A fresh connection for each guess keeps the limit of three refusals on one connection
        // out of play, and shows that the delay follows the address.
        RawPeer peer;
        ASSERT_TRUE(peer.Connect(server->Port()));
        EXPECT_EQ(peer.Login("guest", "guess" + std::to_string(i)), srv::kResultLoginRefused) << i;
    }
    // Waits of 0, 100, 200 and 400 ms: a lower bound no load can break.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 700ms);
    RawPeer peer;
    // The fifth attempt also waits for the four refusals before it, by the same doubling 800 ms,
    // well within the ten seconds Receive allows.
    ConnectAndLogin(peer);
}

TEST_F(SessionTest, StopEndsEverySessionPromptly) {
    StartServer();
    RawPeer a, b;
    ConnectAndLogin(a);
    ConnectAndLogin(b);
    const auto started = std::chrono::steady_clock::now();
    // Called directly instead of leaving it to the destructor, so that its duration can be
    // measured. Both sessions are idle but open, and Stop must end them without waiting for the
    // clients.
    server->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(a.ClosedWithin(10s));
    EXPECT_TRUE(b.ClosedWithin(10s));
}

// Lines a client can make as often as it likes come at most one a second;
// the next says how many were left out.
TEST(ServerLog, LimitedLinesComeAtMostOneASecond) {
    srv::ServerLog log(false);
    ::testing::internal::CaptureStderr();
    // The first line is printed at once and the other 99 are only counted, provided the loop ends
    // within the same second.
    for (int i = 0; i < 100; ++i) log.LimitedLine("login refused " + std::to_string(i));
    // Just over a second, so the next line is allowed again and carries the count of those left
    // out.
    std::this_thread::sleep_for(1100ms);
    log.LimitedLine("login refused again");
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "tarvel-server: login refused 0\n"
                   "tarvel-server: login refused again (99 more such lines left out)\n");
}

// The stream reader on its own: frames split anywhere, noise and damage.
TEST(ServerRequestReader, CutsTheStreamIntoFrames) {
    // Every frame has its own sequence number, so the list of numbers read tells exactly which
    // frames came through, and in what order.
    const auto f1 = ctwire::EncodeRequestFrame(1, ctwire::kFirmwareList, ctwire::Bytes{2, 0, 5, 0});
    const auto f2 = ctwire::EncodeRequestFrame(2, ctwire::kKeepAlive);
    auto badHeader = ctwire::EncodeRequestFrame(3, ctwire::kUserList);
    // Here the checksum field itself is changed, where the session test changed a field it covers;
    // either way the header must be rejected.
    badHeader[ctwire::request::kHeaderChecksumAt] ^= 1;
    auto badPayload = ctwire::EncodeRequestFrame(4, ctwire::kDeviceDetail, ctwire::Bytes{1, 0});
    badPayload.back() ^= 1;
    const ctwire::Bytes noise = {0x01, 0xFF, 0xAA, 0xAA, 0x00, 0xFF};
    struct Case {
        const char* what;
        std::vector<ctwire::Bytes> parts;
        std::vector<uint32_t> sequences;
        uint32_t badHeaders, badPayloads;
    };
    auto cat = [](std::initializer_list<ctwire::Bytes> parts) {
        ctwire::Bytes out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const auto both = cat({f1, f2});
    // The last two numbers are the counts of bad headers and bad payloads. Noise raises neither,
    // and after every kind of damage the sound frame that follows must still be found.
    const Case cases[] = {
        {"two frames in one read", {both}, {1, 2}, 0, 0},
        {"split inside the marker and the payload",
         {ctwire::Bytes(f1.begin(), f1.begin() + 2), ctwire::Bytes(f1.begin() + 2, f1.begin() + 26),
          ctwire::Bytes(f1.begin() + 26, f1.end())},
         {1}, 0, 0},
        {"noise before a frame", {cat({noise, f1})}, {1}, 0, 0},
        {"damaged header, then a frame", {cat({badHeader, f2})}, {2}, 1, 0},
        {"damaged payload, then a frame", {cat({badPayload, f1})}, {1}, 0, 1},
    };
    for (const auto& c : cases) {
        // A new reader for each case, as its counters and any bytes left over would carry into the
        // next one.
        srv::RequestReader reader;
        std::vector<uint32_t> got;
        for (const auto& part : c.parts) {
            // One Feed may complete no frame, as with the first two bytes of the split case, or
            // several, as with two frames in one read; hence the loop that calls Next until it
            // returns something other than a frame.
            reader.Feed(part.data(), part.size());
            srv::RequestFrame frame;
            while (reader.Next(&frame) == srv::RequestReader::Status::Frame) got.push_back(frame.header.sequence);
        }
        EXPECT_EQ(got, c.sequences) << c.what;
        EXPECT_EQ(reader.badHeaders, c.badHeaders) << c.what;
        EXPECT_EQ(reader.badPayloads, c.badPayloads) << c.what;
    }
    srv::RequestReader reader;
    // Only the header is fed, with no payload behind it, so TooLong has to come from the declared
    // length alone, before a reader would gather the bytes.
    const auto huge = ctwire::EncodeRequestHeader(5, ctwire::kLogin, nullptr, srv::kMaxRequestPayload + 1);
    reader.Feed(huge.data(), huge.size());
    srv::RequestFrame frame;
    EXPECT_EQ(reader.Next(&frame), srv::RequestReader::Status::TooLong);
}

TEST(ServerOptions, ParsesTheCommandLine) {
    srv::ServerOptions o;
    std::string error;
    // --fault is given twice with other options between; the rules add up in the order given,
    // close-mid first and close-after second.
    ASSERT_EQ(srv::ParseServerOptions({"--catalogue", "c", "--port", "0", "--package", "plain", "--fault",
                                       "close-mid=211/0", "--send-after-login", "220:1,150", "--flood", "9",
                                       "--idle-timeout", "0", "--control", "--quiet", "--preload",
                                       "--request-timeout", "3", "--max-sessions", "40", "--fault", "close-after=200",
                                       "--max-sessions-per-address", "5", "--login-delay", "0"},
                                      &o, &error),
              srv::ParseResult::Run)
        << error;
    EXPECT_EQ(o.port, 0);
    EXPECT_TRUE(o.plainPackages && o.control && o.quiet && o.preload);
    ASSERT_EQ(o.faults.size(), 2u);
    EXPECT_EQ(o.faults[1].fault, srv::FaultKind::CloseAfter);
    EXPECT_EQ(o.requestTimeout, 3s);
    EXPECT_EQ(o.maxSessions, 40u);
    EXPECT_EQ(o.maxSessionsPerAddress, 5u);
    EXPECT_EQ(o.loginDelay.count(), 0);
    EXPECT_EQ(o.faults[0].fault, srv::FaultKind::CloseMid);
    EXPECT_EQ(o.faults[0].kind, 211u);
    // The number after the slash is the count, and an explicit 0 is kept as 0.
    EXPECT_EQ(o.faults[0].count, 0u);
    ASSERT_EQ(o.afterLogin.size(), 2u);
    // From "220:1", where 220 is the kind and 1 the result.
    EXPECT_EQ(o.afterLogin[0].result, 1u);
    EXPECT_EQ(o.floodCount, 9u);
    // Zero is a legal value for the idle time-out and the login delay, while the table below shows
    // it refused for both session limits.
    EXPECT_EQ(o.idleTimeout.count(), 0);

    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    // Each case has one mistake: 70000 does not fit a 16-bit port, and "soon" is not a number. A
    // password is refused as an option because other users can commonly read the command lines of
    // running processes.
    const Case cases[] = {
        {{"--port", "1"}, "--catalogue DIR is required"},
        {{"--catalogue", "c", "--port", "70000"}, "--port"},
        {{"--catalogue", "c", "--password", "570918"}, "never from the command line"},
        {{"--catalogue", "c", "--fault", "melt=200"}, "--fault"},
        {{"--catalogue", "c", "--fault", "bad-header=x"}, "--fault"},
        {{"--catalogue", "c", "--package", "gzip"}, "--package"},
        {{"--catalogue", "c", "--frobnicate", "1"}, "unknown option"},
        {{"--catalogue"}, "a value is missing"},
        {{"--catalogue", "c", "--max-sessions", "0"}, "--max-sessions"},
        {{"--catalogue", "c", "--max-sessions-per-address", "0"}, "--max-sessions-per-address"},
        {{"--catalogue", "c", "--login-delay", "10001"}, "--login-delay"},
        {{"--catalogue", "c", "--request-timeout", "soon"}, "--request-timeout"},
    };
    for (const auto& c : cases) {
        srv::ServerOptions ignored;
        EXPECT_EQ(srv::ParseServerOptions(c.args, &ignored, &error), srv::ParseResult::Error) << c.reason;
        // Only a fragment is looked for, often just the option's name, so the wording of a message
        // may change as long as it still names the culprit.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

}  // namespace
