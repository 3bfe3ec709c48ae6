#include "cloud/ct_client.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "support/cm_buffer.h"
#include "support/cm_secret.h"
#include "support/log.h"
#include "support/precise_delay.h"

namespace {

// Receive buffer: each chunk is parsed as it arrives, so a large package is
// read once.
constexpr uint32_t kReceiveChunk = 16384;  // bytes
// Pause while the client is idle, and before every connection attempt.
constexpr uint32_t kIdlePollMs = 10;
// The service drops a login it does not hear from; one frame a second
// keeps it.
constexpr std::chrono::milliseconds kKeepAliveInterval{1000};

bool Contains(const auto& kinds, uint32_t kind) { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); }

// Made by the client itself, not by the parser: the package request it
// stands for was given up. Queued behind the answers already received, so
// the window hears of it in turn.
class LostPackageNotice : public CTResponseData {
public:
    LostPackageNotice() {
        kind = ctwire::kFirmwarePackage;
        result = kCTResultPackageLost;
    }
};

}  // namespace

CTClient::CTClient() : CTClient([](std::chrono::milliseconds period) { PreciseDelay(period); }) {}

CTClient::CTClient(CTPeriodWait keepAliveWait) : keepAliveWait_(std::move(keepAliveWait)) {
    for (CTEventSink** owner : {&loginRecord.owner, &firmwareList.owner, &firmwarePackage.owner, &firmwareText.owner,
                                &userList.owner, &deviceDetail.owner, &deviceRecords.owner, &stringList.owner})
        *owner = this;
    receiveThread_.Start([this] { ReceiveLoop(); });
    dispatchThread_.Start([this] { DispatchLoop(); });
    keepAliveThread_.Start([this] { KeepAliveLoop(); });
}

CTClient::~CTClient() {
    running_ = 0;
    enabled = 0;
    // Every wait of the three threads (connect, name lookup, receive, queue,
    // delay, a send on a full socket) ends at its thread's stop request, so
    // none of these waits for the network.
    receiveThread_.RequestStop();
    dispatchThread_.RequestStop();
    keepAliveThread_.RequestStop();
    receiveThread_.Stop();
    dispatchThread_.Stop();
    keepAliveThread_.Stop();
    socket_.Close();
    CMWipeString(password);
    CMWipeString(activePassword_);
}

// ---------------------------------------------------------------------------
// Settings and handlers

void CTClient::SetEventHandler(CTEventHandler handler, void* context) {
    CMLockGuard hold(handlerLock_);
    eventHandler_ = {handler, context};
}

int CTClient::SetKindHandler(uint32_t kind, CTEventHandler handler, void* context) {
    if (kind >= kKindHandlerCount) return 0;
    CMLockGuard hold(handlerLock_);
    kindHandlers_[kind] = {handler, context};
    return 1;
}

int CTClient::Start(const std::string& host, uint16_t port) {
    // The login fields hold 32 code units and a terminator; a longer
    // account or password is refused rather than cut, since a cut one would
    // only be refused by the service without saying why.
    if (account.size() > ctwire::kLoginTextMaxUnits) {
        startError_ = "the account name is longer than 32 characters";
        return 0;
    }
    if (password.size() > ctwire::kLoginTextMaxUnits) {
        startError_ = "the password is longer than 32 characters";
        return 0;
    }
    if (host.size() > kHostNameMaxLength) {
        startError_ = "the host name is longer than 127 characters";
        return 0;
    }
    if (std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80 || c == 0; })) {
        startError_ = "the host name is not plain ASCII";
        return 0;
    }
    startError_.clear();
    // New settings have had no answer yet.
    lastLoginResult = kCTNoLoginResult;
    CMLockGuard hold(sendLock_);
    // A connection that is up is shut down; the receive thread sees it end,
    // reports event 1 and connects again with these settings. An attempt in
    // progress is discarded when it completes (the generation moved on).
    socket_.Shutdown();
    ++generation_;
    hostName_ = host;
    port_ = port;
    CMWipeString(activePassword_);
    activeAccount_ = account;
    activePassword_ = password;
    activeLoginKind_ = loginKind;
    // New settings are tried at once, whatever the service did before.
    backoff_.Reset();
    enabled = 1;
    wake_.Release();
    return 1;
}

void CTClient::SetReconnectPolicy(const CTReconnectPolicy& policy) {
    CMLockGuard hold(sendLock_);
    backoff_.SetPolicy(policy);
}

// ---------------------------------------------------------------------------
// Sending

int CTClient::SendRequest(uint32_t kind, const void* payload, uint32_t payloadLength) {
    return SendFrame(kind, payload, payloadLength, nullptr);
}

uint32_t CTClient::CurrentConnection() {
    CMLockGuard hold(sendLock_);
    return socket_.IsOpen() ? connection_ : 0;
}

int CTClient::SendFrame(uint32_t kind, const void* payload, uint32_t payloadLength, uint32_t* sentOn) {
    // The number is taken under the send lock, so that frames leave in the
    // order of their numbers even when several threads send at once (the
    // service may expect them to rise). The requests are a few bytes: the
    // header is made under the lock too.
    CMLockGuard hold(sendLock_);
    const uint32_t sequence = sequence_.fetch_add(1);
    CMBuffer frame;
    ctwire::BuildHeader(sequence, kind, payload, payloadLength, frame);
    // The whole frame in one send: a payload sent on its own would wait
    // behind its header for the service's delayed acknowledgement.
    if (payload && payloadLength) frame.Append(payload, payloadLength);
    // The login frame holds the password: wiped before its memory goes.
    struct WipeOnExit {
        CMBuffer& frame;
        bool secret;
        ~WipeOnExit() {
            if (secret && frame.data) CMWipe(frame.data, frame.capacity);
        }
    } wipe{frame, kind == ctwire::kLogin};
    // The service takes the first frame of a connection for the login: no
    // other frame may go out before it.
    const bool allowed = socket_.IsOpen() && (loginSent_ || kind == ctwire::kLogin);
    if (!allowed) {
        ++framesDropped;
        return 0;
    }
    bool sent = socket_.Send(frame.data, frame.length, kSendStallTimeoutMs) == long(frame.length);
    if (!sent) {
        // Part of a frame may be out: the stream is spoilt. The receive
        // thread sees the shutdown, reports event 1 and connects again.
        socket_.Shutdown();
        loginSent_ = false;
        ++framesDropped;
        return 0;
    }
    if (kind == ctwire::kLogin) {
        loginSent_ = true;
        ++loginsSent;
    }
    if (sentOn) *sentOn = connection_;
    ++framesSent;
    // The header only: a payload (the login's password among them) is never logged.
    Log(LogLevel::Trace, "cloud", "sent frame: kind %u, sequence %u, %u payload bytes", kind, sequence, payloadLength);
    return 1;
}

void CTClient::Login() {
    ctwire::LoginRequest login;
    {
        CMLockGuard hold(sendLock_);
        // Field by field: a temporary record would leave a copy behind.
        login.loginKind = activeLoginKind_;
        login.account = activeAccount_;
        login.password = activePassword_;
    }
    ctwire::LoginPayload payload;
    const bool encoded = ctwire::EncodeLogin(login, &payload);
    CMWipeString(login.password);
    if (!encoded) return;  // Start refuses such settings; nothing to send
    Notify(CTEventRequest, ctwire::kLogin, 0, 0);
    SendRequest(ctwire::kLogin, payload.data(), static_cast<uint32_t>(payload.size()));
    CMWipe(payload.data(), payload.size());
}

void CTClient::RequestUserList() {
    Notify(CTEventRequest, ctwire::kUserList, 0, 0);
    SendRequest(ctwire::kUserList, nullptr, 0);
}

void CTClient::RequestDeviceDetail() {
    const uint16_t type = deviceType;
    if (type == 0xFFFF) return;
    uint8_t payload[ctwire::kDeviceDetailRequestSize];
    ctwire::PutU16(payload, type);
    Notify(CTEventRequest, ctwire::kDeviceDetail, 0, 0);
    SendRequest(ctwire::kDeviceDetail, payload, sizeof payload);
}

void CTClient::RequestFirmwareList() {
    const uint16_t type = deviceType, hardware = hardwareVersion;
    if (type == 0xFFFF || hardware == 0xFFFF) return;
    const auto payload = ctwire::EncodeFirmwareListRequest(type, hardware);
    const uint32_t current = CurrentConnection();
    {
        CMLockGuard hold(requestLock_);
        lastRequests_.listPayload = payload;
        PendingCatalogue& c = pendingCatalogue_;
        // One that went out on a connection since gone is no longer waited for.
        if (c.outstanding && c.sentOn == current && current != 0) {
            c.again = true;
            ++cataloguesDeferred;
            return;
        }
        // Claimed before the send: two threads asking at once send one.
        c = {true, current, false};
    }
    Notify(CTEventRequest, ctwire::kFirmwareList, 0, 0);
    uint32_t sentOn = 0;
    const int sent = SendFrame(ctwire::kFirmwareList, payload.data(), static_cast<uint32_t>(payload.size()), &sentOn);
    CMLockGuard hold(requestLock_);
    PendingCatalogue& c = pendingCatalogue_;
    if (!c.outstanding || c.sentOn != current) return;  // answered or superseded meanwhile
    if (sent) c.sentOn = sentOn;
    else c.outstanding = false;  // dropped: no answer will come
}

void CTClient::CatalogueAnswered() {
    bool again;
    {
        CMLockGuard hold(requestLock_);
        again = pendingCatalogue_.again;
        pendingCatalogue_ = {};
    }
    if (again) RequestFirmwareList();
}

void CTClient::RequestFirmware(const uint8_t deviceUid[12], uint8_t major, uint8_t minor, uint8_t patch) {
    ctwire::PackageRequest r;
    r.deviceType = deviceType;
    r.hardwareVersion = hardwareVersion;
    if (deviceUid) std::memcpy(r.deviceUid.data(), deviceUid, r.deviceUid.size());
    r.major = major;
    r.minor = minor;
    r.patch = patch;
    const auto payload = ctwire::EncodePackageRequest(r);
    uint32_t id;
    {
        CMLockGuard hold(requestLock_);
        lastRequests_.packagePayload = payload;
        pendingPackage_ = {true, pendingPackage_.id + 1, 0, 0};
        id = pendingPackage_.id;
    }
    Notify(CTEventRequest, ctwire::kFirmwarePackage, 0, 0);
    uint32_t sentOn = 0;
    if (!SendFrame(ctwire::kFirmwarePackage, payload.data(), static_cast<uint32_t>(payload.size()), &sentOn)) {
        Log(LogLevel::Verbose, "cloud", "package request waits for the next login");
        return;
    }
    CMLockGuard hold(requestLock_);
    if (pendingPackage_.waiting && pendingPackage_.id == id) pendingPackage_.sentOn = sentOn;
}

void CTClient::SetDeviceOfInterest(uint16_t type, uint16_t hardware) {
    // A package request still waiting is kept even when the device changes:
    // its answer tells the window that the controller was swapped.
    deviceType = type;
    hardwareVersion = hardware;
}

void CTClient::ResendLostPackage() {
    const uint32_t current = CurrentConnection();
    std::array<uint8_t, ctwire::package_request::kSize> payload;
    uint32_t id;
    bool giveUp = false;
    {
        CMLockGuard hold(requestLock_);
        PendingPackage& p = pendingPackage_;
        // Sent on this very connection (between the login and its answer):
        // its answer is still to come.
        if (!p.waiting || (p.sentOn != 0 && p.sentOn == current)) return;
        if (p.resends >= kPackageResendLimit) {
            p.waiting = false;
            giveUp = true;
        } else {
            ++p.resends;
            payload = lastRequests_.packagePayload;
            id = p.id;
        }
    }
    if (giveUp) return QueuePackageLost();
    ++packageResends;
    Log(LogLevel::Info, "cloud", "package request sent again after the connection was lost");
    Notify(CTEventRequest, ctwire::kFirmwarePackage, 0, 0);
    uint32_t sentOn = 0;
    if (!SendFrame(ctwire::kFirmwarePackage, payload.data(), static_cast<uint32_t>(payload.size()), &sentOn)) return;
    CMLockGuard hold(requestLock_);
    if (pendingPackage_.waiting && pendingPackage_.id == id) pendingPackage_.sentOn = sentOn;
}

void CTClient::AbandonLostPackage(uint32_t lost) {
    {
        CMLockGuard hold(requestLock_);
        PendingPackage& p = pendingPackage_;
        if (!p.waiting || p.sentOn != lost || p.resends < kPackageResendLimit) return;
        p.waiting = false;
    }
    QueuePackageLost();
}

void CTClient::QueuePackageLost() {
    Log(LogLevel::Info, "cloud", "package request lost with %u connections: given up", kPackageResendLimit + 1);
    responses.Enqueue(new LostPackageNotice);
}

bool CTClient::TakePackageAnswer() {
    CMLockGuard hold(requestLock_);
    const bool wanted = pendingPackage_.waiting;
    pendingPackage_.waiting = false;
    return wanted;
}

void CTClient::RequestFirmwareText(uint32_t firmwareId, uint16_t languageId) {
    const auto payload = ctwire::EncodeFirmwareTextRequest(firmwareId, languageId);
    Notify(CTEventRequest, ctwire::kFirmwareText, 0, 0);
    SendRequest(ctwire::kFirmwareText, payload.data(), static_cast<uint32_t>(payload.size()));
}

// ---------------------------------------------------------------------------
// Events

void CTClient::React(uint32_t event, uint32_t kind, uint32_t result) {
    if (event == CTEventHandled && kind == ctwire::kLogin) lastLoginResult = result;
    if (event == CTEventConnected) {
        // The login goes out before any handler hears of the connection.
        Login();
    } else if (event == CTEventDisconnected) {
        // The device of interest stays: the next login asks for its
        // catalogue again, and a package request lost with the connection
        // goes out again, so that a blip of the network does not fail a
        // change or leave the list empty until the device is replugged.
        loggedIn = 0;
        CMLockGuard hold(requestLock_);
        pendingCatalogue_ = {};
    } else if (event == CTEventHeaderChecksum || (event == CTEventPayloadChecksum && kind == ctwire::kFirmwareList)) {
        // The catalogue's answer may be the one lost (a damaged header
        // names no kind): none is waited for any longer. A service gets
        // no more requests this way than the frames it damages.
        CatalogueAnswered();
    } else if (event == CTEventHandled && result == 0) {
        if (kind == ctwire::kLogin) {
            Log(LogLevel::Info, "cloud", "logged in");
            loggedIn = 1;
            RequestUserList();
            RequestDeviceDetail();
            RequestFirmwareList();
            ResendLostPackage();
        } else if (Contains(ctwire::kUserListChangedKinds, kind)) {
            RequestUserList();
        } else if (Contains(ctwire::kDeviceChangedKinds, kind)) {
            RequestDeviceDetail();
            RequestFirmwareList();
        } else if (Contains(ctwire::kFirmwareChangedKinds, kind)) {
            RequestFirmwareList();
        }
    } else if (event == CTEventHandled && kind == ctwire::kLogin) {
        LogRefusedLogin(result);
    }
}

void CTClient::LogRefusedLogin(uint32_t result) {
    // A refused login leaves the connection open and silent until the
    // service closes it: without this line the log shows no reason why
    // nothing is asked for. The account is named, never the password.
    std::string host, account;
    uint16_t port;
    {
        CMLockGuard hold(sendLock_);
        host = hostName_;
        port = port_;
        account = ctwire::ToUtf8(activeAccount_);
    }
    Log(LogLevel::Info, "cloud", "login refused by %s:%u for account \"%s\": result %u", host.c_str(), unsigned(port),
        account.c_str(), result);
}

void CTClient::Notify(uint32_t event, uint32_t kind, uint32_t result, uint32_t extra) {
    React(event, kind, result);
    Handler general, ofKind;
    {
        CMLockGuard hold(handlerLock_);
        general = eventHandler_;
        // Connection and header-checksum events carry no kind of their own:
        // they go to the handler of kind 0.
        const bool kindless = event <= CTEventHeaderChecksum;
        const uint32_t k = kindless ? 0 : kind;
        if (k < kKindHandlerCount) ofKind = kindHandlers_[k];
    }
    if (general.fn) general.fn(general.context, event, kind, result, extra);
    if (ofKind.fn) ofKind.fn(ofKind.context, event, kind, result, extra);
}

void CTClient::Dispatch(CTResponseData& r) {
    Log(LogLevel::Trace, "cloud", "received frame: kind %u, tag %u, result %u, %u payload bytes", r.kind, r.tag,
        r.result, r.payloadLength);
    switch (r.kind) {
        case ctwire::kLogin: loginRecord.Decode(r); break;
        case ctwire::kUserList: userList.Decode(r); break;
        case ctwire::kDeviceDetail: deviceDetail.Decode(r); break;
        case ctwire::kDeviceRecords: deviceRecords.Decode(r); break;
        case ctwire::kFirmwareList:
            firmwareList.Decode(r, debugListing);
            CatalogueAnswered();
            break;
        case ctwire::kFirmwarePlain:
        case ctwire::kFirmwarePackage:
            // The notice of a request given up has ended its wait already.
            if (dynamic_cast<LostPackageNotice*>(&r) || TakePackageAnswer()) {
                firmwarePackage.Decode(r);
            } else {
                // A package nobody waits for would replace the images of a
                // change in progress (its resource image is written after
                // the firmware) and make the window warn of a failure.
                ++unrequestedPackages;
                Log(LogLevel::Info, "cloud", "package answer of kind %u without a request: dropped", r.kind);
            }
            break;
        case ctwire::kStringList: stringList.Decode(r); break;
        case ctwire::kFirmwareText: firmwareText.Decode(r); break;
        default: Notify(CTEventHandled, r.kind, r.result, 0); break;
    }
}

// ---------------------------------------------------------------------------
// Threads

void CTClient::Queued(const CTResponseData& r) {
    if (r.kind != ctwire::kLogin) return;
    loginOutcome_ = r.result == 0 ? CTLoginOutcome::Accepted : CTLoginOutcome::Refused;
    loginAcceptedAt_ = std::chrono::steady_clock::now();
}

bool CTClient::Pause(std::chrono::milliseconds pause) {
    return wake_.WaitFor(std::max(pause, std::chrono::milliseconds(kIdlePollMs))) == 1;
}

void CTClient::ReceiveLoop() {
    while (running_ && !CMStopRequested()) {
        bool ready;
        std::chrono::milliseconds pause{0};
        {
            CMLockGuard hold(sendLock_);
            ready = enabled && !activeAccount_.empty() && !activePassword_.empty() && port_ != 0;
            if (ready) pause = backoff_.NextPause();
        }
        if (ready && pause.count() > 0)
            Log(LogLevel::Verbose, "cloud", "next connection attempt in %lld ms", static_cast<long long>(pause.count()));
        // Start ends the pause: new settings are tried at once.
        if (Pause(pause)) continue;
        if (ready && running_ && !CMStopRequested()) RunConnection();
    }
}

void CTClient::RunConnection() {
    std::string host;
    uint16_t port;
    uint32_t generation;
    uint32_t number;
    {
        CMLockGuard hold(sendLock_);
        host = hostName_;
        port = port_;
        generation = generation_;
    }
    ++connectAttempts;
    Log(LogLevel::Verbose, "cloud", "connecting to %s:%u", host.c_str(), unsigned(port));
    // The attempt runs without the send lock: requests made meanwhile are
    // dropped at once instead of waiting for it. The name lookup and the
    // handshake end at the stop request.
    CMSocket connection;
    uint32_t address = 0;
    long made = resolver_.Resolve(host, kConnectTimeoutMs, &address);
    if (made == 1) made = connection.ConnectTo(address, port, kConnectTimeoutMs);
    if (made != 1) {
        Log(LogLevel::Info, "cloud", "cannot connect to %s:%u (%s)", host.c_str(), unsigned(port),
            made == CMSocketTimeout ? "timed out" : made == CMSocketStopped ? "stopped" : "refused or not found");
        CMLockGuard hold(sendLock_);
        if (generation == generation_) backoff_.AttemptFailed();
        return;
    }
    {
        CMLockGuard hold(sendLock_);
        if (generation != generation_ || !running_) return;  // Start moved on meanwhile
        socket_ = std::move(connection);
        socket_.SetNoDelay(true);
        loginSent_ = false;
        number = ++connection_;
    }
    Log(LogLevel::Info, "cloud", "connected to %s:%u (connection %u)", host.c_str(), unsigned(port), number);
    loginOutcome_ = CTLoginOutcome::None;
    // A frame cut off by the previous connection would swallow the start of
    // this one (the login answer among it): begin at a start marker.
    responses.Reset();
    Notify(CTEventConnected, 0, 0, 0);

    auto chunk = std::make_unique<uint8_t[]>(kReceiveChunk);
    // Waiting for room ends when the client goes or Start moves on.
    const auto stillWanted = [&] {
        CMLockGuard hold(sendLock_);
        return running_ && generation == generation_;
    };
    for (;;) {
        if (responses.Full()) {
            Log(LogLevel::Verbose, "cloud", "%llu bytes of answers wait for decoding: reading paused",
                static_cast<unsigned long long>(responses.QueuedBytes()));
            if (!responses.WaitForRoom(stillWanted)) break;
        }
        const long n = socket_.Recv(chunk.get(), kReceiveChunk, -1);
        if (n <= 0) break;  // closed, error, or the stop request
        if (!responses.Parse(chunk.get(), static_cast<uint32_t>(n))) break;  // untrustworthy stream
    }
    CMSocket closing;
    {
        CMLockGuard hold(sendLock_);
        closing = std::move(socket_);
        loginSent_ = false;
        // A connection that Start ended says nothing about the service.
        if (generation == generation_) {
            const auto loggedInFor = loginOutcome_ == CTLoginOutcome::Accepted
                                         ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - loginAcceptedAt_)
                                         : std::chrono::milliseconds(0);
            backoff_.ConnectionEnded(loginOutcome_, loggedInFor);
        }
    }
    closing.Close();
    // While the client is being destroyed its owner may be half gone:
    // nobody is told of a connection that ends with it.
    if (!running_) {
        loggedIn = 0;
        return;
    }
    Log(LogLevel::Info, "cloud", "connection %u closed", number);
    AbandonLostPackage(number);
    Notify(CTEventDisconnected, 0, 0, 0);
}

void CTClient::DispatchLoop() {
    while (running_) {
        CMNode* item = responses.Pop();
        if (!item) {
            if (CMStopRequested()) break;
            continue;
        }
        auto* response = static_cast<CTResponseData*>(item);
        if (running_) Dispatch(*response);
        responses.Finished(response);
    }
}

void CTClient::KeepAliveLoop() {
    while (running_ && !CMStopRequested()) {
        keepAliveWait_(kKeepAliveInterval);
        if (!running_ || CMStopRequested()) break;
        if (loggedIn) SendRequest(ctwire::kKeepAlive, nullptr, 0);
    }
}
