/*
 * Serves one client connection on a thread of its own. Run receives bytes, feeds them to a
 * RequestReader and passes each whole frame to Handle, which answers on the same thread; until
 * HandleLogin has accepted an account, requests other than a login or a keep-alive are refused.
 * Frames leave through Send, which any thread may call and which holds sendLock_ for the whole
 * frame. Shutdown only marks the session and shuts the socket down; Run then leaves its loop and
 * closes the socket, and finished_ is set last.
 */
#include "sim/server/session.h"

#include <algorithm>
#include <cstdio>

#include "support/precise_delay.h"
#include "support/printable_text.h"
#include <optional>
#include <vector>

namespace srv {

namespace {

using ctwire::ByteView;
using ctwire::Bytes;
using Clock = std::chrono::steady_clock;

// The size of one read, not a limit on requests: the reader keeps an unfinished request until the
// next read.
constexpr size_t kReceiveChunk = 16384;
// How often the receive wakes to test the idle time (and, more often, the
// request deadline).
constexpr int64_t kReceiveWaitMs = 1000;
// How long a send may wait for the client to take bytes before the
// connection counts as dead (a client that stopped reading).
constexpr int kSendWaitMs = 10000;
// Three wrong passwords on one connection end it: the client sends its
// login once per connection, so more is somebody guessing.
constexpr int kMaxLoginFailures = 3;

// Every kind the service may send of its own accord.
const std::vector<Unsolicited> kAllUnsolicited = {{150, 0}, {300, 0}, {20, 0},  {25, 0},  {40, 0},
                                                  {110, 0}, {120, 0}, {130, 0}, {220, 0}, {230, 0}};

// The buffer holds 15 characters, enough for three parts of four digits; snprintf cuts anything
// longer instead of writing past the end.
std::string VersionText(unsigned major, unsigned minor, unsigned patch) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u", major, minor, patch);
    return text;
}

// An account name as the client sent it, fit for one log line: control
// characters would let a client forge or break lines of the log.
std::string Printable(const std::u16string& text) { return CMPrintableText(ctwire::ToUtf8(text)); }

// Two digits for each byte in the order stored, so 0A FF becomes "0AFF"; the third char of the
// buffer is for the terminating zero.
std::string Hex(const uint8_t* bytes, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        out += two;
    }
    return out;
}

}  // namespace

// Members are initialised in the order the class declares them, and two depend on it: address_
// asks socket_ (the parameter is already moved from), and lastHeard_ reads connected_.
Session::Session(int id, CMSocket socket, ServerContext& context)
    : id_(id),
      socket_(std::move(socket)),
      context_(context),
      address_(socket_.PeerAddress()),
      connected_(Clock::now()),
      lastHeard_(connected_.time_since_epoch().count()) {}

// Takes no lock, so another thread can ask while the session works: the fields read are const or
// atomic. lastHeard_ is kept as a bare tick count for that reason and becomes a time point again
// here.
SessionState Session::State() const {
    return {id_, address_, LoggedIn(), connected_, Clock::time_point(Clock::duration(lastHeard_.load()))};
}

bool Session::WaitUntil(Clock::time_point at) {
    // In short steps: a session closed to make room, or a service that
    // stops, ends the wait within one.
    constexpr auto kStep = std::chrono::milliseconds(50);
    // A wait of 120 ms runs as steps of about 50, 50 and 20 ms. Rounding up matters at the end:
    // 0.3 ms left becomes 1 ms, where rounding down would give 0 and a busy loop.
    for (auto now = Clock::now(); now < at; now = Clock::now()) {
        if (ending_ || CMStopRequested()) return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - now);
        PreciseDelay(std::min<std::chrono::milliseconds>(left, kStep));
    }
    // Tested once more, for an end that came during the last step or when there was nothing to
    // wait for.
    return !ending_ && !CMStopRequested();
}

// The thread must be over before the members go, since it uses them until its last statement.
Session::~Session() { Stop(); }

int Session::Start() {
    // finished_ is set after Run has returned, so a true Finished() means the socket is already
    // closed.
    return thread_.Start([this] {
        Run();
        finished_ = true;
    });
}

void Session::Stop() { thread_.Stop(); }

void Session::Shutdown() {
    // Set before the lock is taken: a send to a slow client can hold sendLock_ for seconds, while
    // WaitUntil and Ending() should see the end at once. The mutex is not recursive, so a caller
    // must not hold it.
    ending_ = true;
    std::lock_guard hold(sendLock_);
    closing_ = true;
    socket_.Shutdown();
}

void Session::Run() {
    socket_.SetNoDelay(true);
    RequestReader reader;
    std::vector<uint8_t> chunk(kReceiveChunk);
    // Only whole requests count as being heard from: a byte now and then
    // keeps no session alive.
    auto lastHeard = Clock::now();
    // Since when a request is due: from the connection for the login, then
    // from the first byte of each request.
    std::optional<Clock::time_point> due = Clock::now();
    const auto idleLimit = context_.options.idleTimeout;
    // The wait derived from this below is a quarter of the limit, kept between 10 ms and one
    // second: 10000 ms would give 2500 and is cut to 1000, while 200 ms gives 50.
    const auto requestLimit = context_.options.requestTimeout;
    std::string ending = "connection ended";
    // Wakes often enough to keep the request deadline to a quarter of itself.
    const int waitMs = requestLimit.count() > 0
                           ? static_cast<int>(std::clamp<int64_t>(requestLimit.count() / 4, 10, kReceiveWaitMs))
                           : kReceiveWaitMs;
    for (;;) {
        // Received without sendLock_, so that other threads can send while this one waits.
        const long n = socket_.Recv(chunk.data(), chunk.size(), waitMs);
        // Taken once, before the frames are handled, so the times kept below tell when bytes
        // arrived and not when the answers were done.
        const auto now = Clock::now();
        if (n > 0) {
            reader.Feed(chunk.data(), static_cast<size_t>(n));
            RequestFrame frame;
            RequestReader::Status status;
            bool whole = false;
            // One read can bring several requests; all are answered in order before the next read.
            while ((status = reader.Next(&frame)) == RequestReader::Status::Frame) {
                Handle(frame);
                whole = true;
            }
            if (status == RequestReader::Status::TooLong) {
                ending = "closed: a request declared a payload above " + std::to_string(kMaxRequestPayload) + " bytes";
                break;
            }
            if (whole) {
                lastHeard = now;
                lastHeard_ = now.time_since_epoch().count();
            }
            // With nothing half-read no request is due, and only the idle limit applies. A partial
            // request keeps the time it began: with a limit of 10 s, a first byte at 0 s and more
            // at 4 s and 8 s still end the session after 10 s. Only when this read also completed
            // a request does the clock start afresh.
            if (!reader.HoldsPartial()) due.reset();
            else if (whole || !due) due = now;  // a new request has begun
        } else if (n != CMSocketTimeout) {
            // Any other result keeps the text "connection ended". A timeout does not come here but
            // goes on to the two limits below, which is how a silent client is noticed.
            if (n == CMSocketError) ending = "connection lost: " + socket_.LastErrorText();
            if (n == CMSocketStopped) ending = "closed: the service stops";
            break;
        }
        if (requestLimit.count() > 0 && due && now - *due > requestLimit) {
            ending = std::string("closed: ") + (LoggedIn() ? "a request" : "the login") + " did not arrive whole within " +
                     std::to_string(requestLimit.count()) + " ms";
            break;
        }
        // Keep-alives count as being heard from, although they get no answer, because they are
        // whole frames.
        if (idleLimit.count() > 0 && now - lastHeard > idleLimit) {
            ending = "closed after " + std::to_string(idleLimit.count()) + " s without a frame";
            break;
        }
    }
    if (reader.badHeaders || reader.badPayloads)
        Log("dropped " + std::to_string(reader.badHeaders) + " request headers and " +
            std::to_string(reader.badPayloads) + " payloads with wrong checksums");
    Log(ending);
    // Waits for a frame another thread is still sending, then closes; from here on Send returns
    // false without touching the socket.
    std::lock_guard hold(sendLock_);
    closing_ = true;
    socket_.Close();
}

// Runs on the session's thread only, one request at a time. Each answer carries the sequence
// number of its request as its tag, whereas frames sent unasked carry tag 0.
void Session::Handle(const RequestFrame& frame) {
    const uint32_t kind = frame.header.kind;
    const uint32_t tag = frame.header.sequence;
    if (kind == ctwire::kKeepAlive) return;  // never answered
    if (kind == ctwire::kLogin) return HandleLogin(frame);
    if (!LoggedIn()) {
        Send(kind, kResultNotLoggedIn, {}, tag);
        return;
    }
    const ByteView payload = frame.payload;
    switch (kind) {
        case ctwire::kUserList: {
            // Not null: the login test above has passed, and account_ is never set back to null.
            // The list holds just the client's own account.
            const Account& a = *account_.load();
            const ctwire::UserEntry me{a.userName, a.userValue};
            Send(kind, kResultOk, ctwire::EncodeUserList({&me, 1}), tag);
            return;
        }
        case ctwire::kDeviceDetail: {
            // The size is tested before any field is read, as GetU16 gets a bare pointer and
            // cannot check bounds. The other handlers with fixed-size requests do the same.
            if (payload.size() != ctwire::kDeviceDetailRequestSize) {
                Send(kind, kResultBadRequest, {}, tag);
                return;
            }
            std::vector<ctwire::DeviceEntry> entries;
            for (const auto& d : context_.catalogue.DetailsFor(ctwire::GetU16(payload.data())))
                entries.push_back({d.codeFirst, d.codeSecond, d.text});
            Send(kind, kResultOk, ctwire::EncodeDeviceDetail(entries), tag);
            return;
        }
        case ctwire::kFirmwareList: return HandleFirmwareList(frame);
        case ctwire::kFirmwarePackage: return HandlePackage(frame);
        case ctwire::kFirmwareText: return HandleText(frame);
        default: Send(kind, kResultUnknownKind, {}, tag);
    }
}

// The order matters: the throttle is asked first, the wait comes next, and only then is the
// password compared and the outcome reported back to the throttle. The wait blocks this session's
// thread alone.
void Session::HandleLogin(const RequestFrame& frame) {
    const auto login = ctwire::DecodeLogin(frame.payload);
    if (!login) {
        Send(ctwire::kLogin, kResultBadRequest, {}, frame.header.sequence);
        return;
    }
    // For the log only; the throttle and the account check get the name as it was sent.
    const std::string name = Printable(login->account);
    const std::string from = " from " + AddressText(address_);
    // Each guess waits for what the refusals before it earned; one that
    // would wait too long is refused without its password being looked at.
    const auto at = context_.logins.Admit(address_, login->account, Clock::now());
    if (!at) {
        context_.log.LimitedLine("session " + std::to_string(id_) + ": login for account \"" + name + "\"" + from +
                                 " refused unchecked: too many refused logins");
        Send(ctwire::kLogin, kResultLoginRefused, {}, frame.header.sequence);
        // Counts both kinds of refusal, unchecked and wrong password, and the third ends the
        // session. The answer goes out first because Send refuses once Shutdown has set closing_.
        if (++loginFailures_ >= kMaxLoginFailures) Shutdown();
        return;
    }
    // The session is ending: no answer is sent, and the attempt is not recorded as a refusal.
    if (!WaitUntil(*at)) return;
    const Account* account = context_.accounts.Check(login->account, login->password);
    if (!account) {
        // The clock is read again because the wait above may have taken a while.
        context_.logins.Refused(address_, login->account, Clock::now());
        context_.log.LimitedLine("session " + std::to_string(id_) + ": login refused for account \"" + name + "\"" +
                                 from);
        Send(ctwire::kLogin, kResultLoginRefused, {}, frame.header.sequence);
        if (++loginFailures_ >= kMaxLoginFailures) Shutdown();
        return;
    }
    context_.logins.Accepted(login->account);
    // This is what makes LoggedIn() true, for other threads too. The account is read through this
    // pointer later, so it must outlive the session.
    account_ = account;
    Log("login accepted for account \"" + name + "\"");
    Send(ctwire::kLogin, kResultOk, ctwire::EncodeLoginResult({account->userName, account->userValue}),
         frame.header.sequence);
    AfterLogin();
}

void Session::AfterLogin() {
    const ServerOptions& o = context_.options;
    for (const auto& u : o.afterLogin) Send(u.kind, u.result, UnsolicitedPayload(context_.catalogue, u.kind));
    if (o.floodCount == 0) return;
    // Never empty, so the modulo below cannot divide by zero. With the ten default kinds, 25
    // frames make two full rounds and then the first five kinds.
    const auto& kinds = o.floodKinds.empty() ? kAllUnsolicited : o.floodKinds;
    Log("flooding " + std::to_string(o.floodCount) + " unsolicited frames");
    for (uint32_t i = 0; i < o.floodCount; ++i) {
        const auto& u = kinds[i % kinds.size()];
        // Stops at the first failed send; otherwise a lost client would cost the rest of the flood
        // for nothing.
        if (!Send(u.kind, u.result, UnsolicitedPayload(context_.catalogue, u.kind))) return;
    }
}

void Session::HandleFirmwareList(const RequestFrame& frame) {
    const ByteView p = frame.payload;
    if (p.size() != ctwire::kFirmwareListRequestSize) {
        Send(ctwire::kFirmwareList, kResultBadRequest, {}, frame.header.sequence);
        return;
    }
    std::vector<ctwire::FirmwareEntry> entries;
    // No match gives an empty list with kResultOk, not kResultNotFound. A listedFirmwareSize,
    // where set, is shown in place of firmwareSize, so the list can differ from the real size.
    for (const Build* b : context_.catalogue.BuildsFor(ctwire::GetU16(&p[0]), ctwire::GetU16(&p[2])))
        entries.push_back({b->id, b->major, b->minor, b->patch, static_cast<uint8_t>(b->debug ? 1 : 0),
                           b->listedFirmwareSize.value_or(b->firmwareSize), b->resourceSize, b->date});
    Send(ctwire::kFirmwareList, kResultOk, ctwire::EncodeFirmwareList(entries), frame.header.sequence);
}

void Session::HandlePackage(const RequestFrame& frame) {
    const uint32_t tag = frame.header.sequence;
    const auto r = ctwire::DecodePackageRequest(frame.payload);
    if (!r) {
        Send(ctwire::kFirmwarePackage, kResultBadRequest, {}, tag);
        return;
    }
    // Built before the lookup because it begins the log line of each outcome below.
    const std::string what = "package of device type " + std::to_string(r->deviceType) + " hardware " +
                             std::to_string(r->hardwareVersion) + " version " +
                             VersionText(r->major, r->minor, r->patch) + " for device " +
                             Hex(r->deviceUid.data(), r->deviceUid.size());
    const Build* b = context_.catalogue.FindVersion(r->deviceType, r->hardwareVersion, r->major, r->minor, r->patch);
    if (!b) {
        Log(what + ": no such build");
        Send(ctwire::kFirmwarePackage, kResultNotFound, {}, tag);
        return;
    }
    std::string error;
    const bool plain = context_.options.plainPackages;
    // A null result means the files could not be had; the reason in error goes to the log, and the
    // client gets only kResultUnavailable.
    const SharedBytes payload = plain ? context_.catalogue.Package(*b, &error) : context_.catalogue.PackedPackage(*b, &error);
    if (!payload) {
        Log(what + ": " + error);
        Send(ctwire::kFirmwarePackage, kResultUnavailable, {}, tag);
        return;
    }
    Log(what + ": " + std::to_string(payload->size()) + " bytes" + (plain ? "" : " compressed"));
    // Only a successful answer changes its kind in plain mode; the refusals above keep the kind of
    // the request.
    Send(plain ? ctwire::kFirmwarePlain : ctwire::kFirmwarePackage, kResultOk, *payload, tag);
}

void Session::HandleText(const RequestFrame& frame) {
    const ByteView p = frame.payload;
    if (p.size() != ctwire::kFirmwareTextRequestSize) {
        Send(ctwire::kFirmwareText, kResultBadRequest, {}, frame.header.sequence);
        return;
    }
    const Build* b = context_.catalogue.FindById(ctwire::GetU32(&p[0]));
    if (!b) {
        Send(ctwire::kFirmwareText, kResultNotFound, {}, frame.header.sequence);
        return;
    }
    // A build without a text in the asked language nor in English has an
    // empty description; that is no failure.
    uint16_t served = 0;
    // The build id is the four bytes at offset 0 and the language the two at offset 4. served goes
    // into the answer beside the text.
    const std::u16string* text = context_.catalogue.Text(*b, ctwire::GetU16(&p[4]), &served);
    Send(ctwire::kFirmwareText, kResultOk, ctwire::EncodeFirmwareText(text ? *text : std::u16string(), served),
         frame.header.sequence);
}

bool Session::Send(uint32_t kind, uint32_t result, ByteView payload, uint32_t tag) {
    std::lock_guard hold(sendLock_);
    if (closing_ || !socket_.IsOpen()) return false;
    const auto header = ctwire::EncodeResponseHeader(tag, result, kind, payload.data(), static_cast<uint32_t>(payload.size()));
    FaultKind fault;
    bool sent;
    // Take also uses up the fault it returns, so it is asked once per frame, and only after the
    // test for a closed connection.
    if (context_.faults.Take(kind, payload.size(), &fault)) {
        sent = SendFaulty(fault, header, payload);
    } else {
        sent = socket_.Send(header.data(), header.size(), kSendWaitMs) > 0 &&
               (payload.empty() || socket_.Send(payload.data(), payload.size(), kSendWaitMs) > 0);
    }
    // Ends the connection by hand because sendLock_ is already held; calling Session::Shutdown
    // here would lock it twice. The faults that close the connection also rely on this, by
    // returning false.
    if (!sent) {
        // A send that failed half-way leaves the stream cut: end it.
        closing_ = true;
        socket_.Shutdown();
    }
    return sent;
}

// Under sendLock_. Returns false when the connection is to end.
bool Session::SendFaulty(FaultKind fault, const ctwire::ResponseHeaderBytes& header, ByteView payload) {
    const uint32_t kind = ctwire::GetU32(&header[ctwire::response::kKindAt]);
    const uint32_t tag = ctwire::GetU32(&header[ctwire::response::kTagAt]);
    const uint32_t result = ctwire::GetU32(&header[ctwire::response::kResultAt]);
    auto sendAll = [&](const void* bytes, size_t n) { return n == 0 || socket_.Send(bytes, n, kSendWaitMs) > 0; };
    switch (fault) {
        case FaultKind::BadHeader: {
            auto damaged = header;
            damaged[ctwire::response::kTagAt] ^= 0x01;  // covered by the header checksum
            Log("fault: damaged header of kind " + std::to_string(kind));
            return sendAll(damaged.data(), damaged.size()) && sendAll(payload.data(), payload.size());
        }
        case FaultKind::BadPayload: {
            Bytes damaged(payload.begin(), payload.end());
            // Needs at least one byte, which holds because FaultBook::Take does not spend this
            // fault on an empty payload. Five bytes have index 2 changed, and a single byte index
            // 0.
            damaged[damaged.size() / 2] ^= 0x01;
            Log("fault: damaged payload of kind " + std::to_string(kind));
            return sendAll(header.data(), header.size()) && sendAll(damaged.data(), damaged.size());
        }
        case FaultKind::Oversize: {
            // Encodes a new header with a null payload and the declared length alone. Only the
            // header is sent, and the connection stays open.
            const auto oversize = ctwire::EncodeResponseHeader(tag, result, kind, nullptr, context_.options.oversizeLength);
            Log("fault: kind " + std::to_string(kind) + " declared with " + std::to_string(context_.options.oversizeLength) +
                " payload bytes");
            return sendAll(oversize.data(), oversize.size());
        }
        case FaultKind::CloseAfter:
            Log("fault: connection closed after a frame of kind " + std::to_string(kind));
            sendAll(header.data(), header.size());
            sendAll(payload.data(), payload.size());
            return false;
        case FaultKind::CloseMid:
            Log("fault: connection closed inside a frame of kind " + std::to_string(kind));
            sendAll(header.data(), header.size());
            // Rounds down: of 1001 bytes 500 are sent, and of a single byte none, which sendAll
            // treats as done. The send results are ignored, as the connection ends either way.
            sendAll(payload.data(), payload.size() / 2);
            return false;
    }
    return false;
}

}  // namespace srv
