// Client of the maker's cloud firmware service: one TCP connection that it
// keeps open by itself. It connects, logs in, keeps the login alive every
// second, reconnects at once when the connection drops, sends the requests
// the window asks for and turns every response into decoded records and an
// event for the window.
//
// Threads: the receive thread connects, logs in and parses the byte stream;
// the dispatch thread decodes complete responses and reports them; the
// keep-alive thread sends the keep-alive frame. Request senders may be
// called from any thread and never wait for a connection attempt: a request
// made while no logged-in-able connection exists is dropped at once.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "cloud/ct_backoff.h"
#include "cloud/ct_event.h"
#include "cloud/ct_firmware.h"
#include "cloud/ct_messages.h"
#include "cloud/ct_response.h"
#include "cloud/ct_wire.h"
#include "support/cm_list.h"
#include "support/cm_mutex.h"
#include "support/cm_resolver.h"
#include "support/cm_semaphore.h"
#include "support/cm_socket.h"
#include "support/cm_thread.h"

// The client's lastLoginResult before any login answer of the current settings.
constexpr uint32_t kCTNoLoginResult = 0xFFFFFFFF;

// Event handler: (context, event, kind, result, extra).
using CTEventHandler = void (*)(void* context, uint32_t event, uint32_t kind, uint32_t result, uint32_t extra);

// The payloads of the last firmware list and firmware package requests.
class CTRequestFirmwareGetList : public CMNode {
public:
    ctwire::FirmwareListRequest listPayload{};
    std::array<uint8_t, ctwire::package_request::kSize> packagePayload{};
};

// How the keep-alive thread waits out one period before its next frame.
// The client waits with PreciseDelay; a test hands in a wait of its own to
// see each period asked for and end it when it chooses, instead of timing
// frames that another thread reads. Runs on the keep-alive thread and must
// end at that thread's stop request (as every wait of support/ does).
using CTPeriodWait = std::function<void(std::chrono::milliseconds period)>;

class CTClient : public CMNode, public CTEventSink {
public:
    // Frames of kinds 0 to 599 can have a handler of their own.
    static constexpr uint32_t kKindHandlerCount = 600;
    // The longest host name the host setting may hold.
    static constexpr size_t kHostNameMaxLength = 127;
    // A connection attempt (name lookup and TCP handshake) that has not
    // succeeded by then is given up and started again; destruction does not
    // wait for it either way.
    static constexpr int kConnectTimeoutMs = 10000;
    // A send that finds the socket's buffer full for this long fails; the
    // frame is then cut and the connection is made again.
    static constexpr int kSendStallTimeoutMs = 5000;

    CTClient();
    explicit CTClient(CTPeriodWait keepAliveWait);
    ~CTClient() override;
    CTClient(const CTClient&) = delete;
    CTClient& operator=(const CTClient&) = delete;

    void SetEventHandler(CTEventHandler handler, void* context);
    // 0 for a kind of 600 or more.
    int SetKindHandler(uint32_t kind, CTEventHandler handler, void* context);

    // Takes the login settings (account, password, loginKind) and the given
    // host and port, closes the connection if one is open and lets the
    // receive thread connect. Calling it again forces a reconnection with
    // the new settings. 0 when a setting cannot be sent as it is (account or
    // password over 32 code units, host name over 127 characters or not
    // ASCII): nothing changes and StartError() says why.
    int Start(const std::string& host, uint16_t port);
    const std::string& StartError() const { return startError_; }

    // Request senders. Each reports event 4 with its kind, then sends.
    void Login();
    void RequestUserList();
    void RequestDeviceDetail();  // only while deviceType is known
    void RequestFirmwareList();  // only while deviceType and hardwareVersion are known
    void RequestFirmware(const uint8_t deviceUid[12], uint8_t major, uint8_t minor, uint8_t patch);
    void RequestFirmwareText(uint32_t firmwareId, uint16_t languageId);

    // The device whose builds the catalogue and package requests name
    // (0xFFFF for none). It is kept across reconnections, so that the next
    // login asks for its catalogue again.
    void SetDeviceOfInterest(uint16_t type, uint16_t hardware);

    // Takes the next sequence number and sends one frame. Sent only on a
    // connection whose login frame has gone out (the login itself being the
    // first); otherwise the request is lost, as a request without a
    // connection always is. 1 when the frame went out.
    int SendRequest(uint32_t kind, const void* payload, uint32_t payloadLength);

    // The one path by which events leave the client: its own reaction
    // first, then the event handler, then the handler of the kind.
    void Notify(uint32_t event, uint32_t kind, uint32_t result, uint32_t extra) override;
    // The parser's note of a complete response: the login answer's result
    // paces the reconnection (receive thread).
    void Queued(const CTResponseData& response) override;

    // The pacing of reconnections (tests shorten it). Takes effect at the
    // next pause.
    void SetReconnectPolicy(const CTReconnectPolicy& policy);

    // Runs the decoder of a response's kind (or reports event 7 for a kind
    // without one). The dispatch thread calls it for every response.
    void Dispatch(CTResponseData& response);

    // Session state, read by the window without a lock.
    std::atomic<int32_t> loggedIn{0};
    std::atomic<int32_t> enabled{0};
    std::atomic<int32_t> debugListing{0};
    // The result of the last login answer (0 accepted, else the service's
    // refusal), kCTNoLoginResult until the first one after Start; set before
    // the window hears of the answer, so that it can tell a refused login
    // from a service that cannot be reached.
    std::atomic<uint32_t> lastLoginResult{kCTNoLoginResult};
    // Settings the window writes before Start (UTF-16; see ctwire::FromUtf8).
    uint16_t loginKind = 0xFFFF;
    std::u16string account;
    std::u16string password;  // never logged, printed or shown
    // The connected device, written by the window whenever it changes.
    std::atomic<uint16_t> deviceType{0xFFFF};
    std::atomic<uint16_t> hardwareVersion{0xFFFF};

    // Decoded records; each reader takes the record's lock.
    CTResponseLogin loginRecord;
    CTResponseFirmwareList firmwareList;
    CTResponseFirmwarePackage firmwarePackage;
    CTResponseFirmwareText firmwareText;
    CTResponseUserList userList;
    CTResponseDeviceDetail deviceDetail;
    CTResponseDeviceRecordList deviceRecords;
    CTResponseStringList stringList;

    // Frame parser and queue of complete responses (receive thread only).
    CTResponse responses{this};

    // Diagnostics for tests: connection attempts begun, logins sent, frames
    // sent, package requests sent again after a lost connection, package
    // answers dropped because no request was waiting for them.
    std::atomic<uint32_t> connectAttempts{0};
    std::atomic<uint32_t> loginsSent{0};
    std::atomic<uint32_t> framesSent{0};
    std::atomic<uint32_t> framesDropped{0};
    std::atomic<uint32_t> packageResends{0};
    std::atomic<uint32_t> unrequestedPackages{0};
    // Catalogue requests held back because one was outstanding.
    std::atomic<uint32_t> cataloguesDeferred{0};

    // How often a package request lost with its connection is sent again,
    // one copy after each new login, before the window is told that the
    // firmware could not be had.
    static constexpr uint32_t kPackageResendLimit = 2;

private:
    struct Handler {
        CTEventHandler fn = nullptr;
        void* context = nullptr;
    };

    void ReceiveLoop();
    void DispatchLoop();
    void KeepAliveLoop();
    // One connection from connect to close. Returns when it has ended.
    void RunConnection();
    // Waits up to `pause` (at least the idle poll); true when Start cut it
    // short.
    bool Pause(std::chrono::milliseconds pause);
    void React(uint32_t event, uint32_t kind, uint32_t result);
    // The log's line of a refused login: where, which account, the result.
    void LogRefusedLogin(uint32_t result);
    // Sends one frame; *sentOn gets the number of the connection it went
    // out on (unchanged when it was dropped).
    int SendFrame(uint32_t kind, const void* payload, uint32_t payloadLength, uint32_t* sentOn);
    uint32_t CurrentConnection();
    // The package request that waits for its answer, if any.
    struct PendingPackage {
        bool waiting = false;
        uint32_t id = 0;          // counts RequestFirmware calls
        uint32_t sentOn = 0;      // connection number; 0: not sent yet
        uint32_t resends = 0;
    };
    // After a login: the waiting package request again, when the connection
    // it went out on is gone (or it never went out).
    void ResendLostPackage();
    // When the connection `lost` ends: gives up a request that went out on
    // it and has been sent as often as it may be.
    void AbandonLostPackage(uint32_t lost);
    // Reports a package answer with kCTResultPackageLost through the queue,
    // in turn with the answers already received.
    void QueuePackageLost();
    // Whether a package answer is wanted; a wanted one ends the wait.
    bool TakePackageAnswer();
    // At most one catalogue request is outstanding on a connection: a
    // service that sends kind 220 without pause would otherwise get one
    // request, and send one whole catalogue back, for each. A request asked
    // for meanwhile (a 220, a new device) goes out once after the answer.
    struct PendingCatalogue {
        bool outstanding = false;
        uint32_t sentOn = 0;  // the connection it went out on
        bool again = false;   // asked for again while it was outstanding
    };
    // The answer arrived, or was lost to a checksum (event 2 or 3): the
    // request asked for meanwhile goes out now.
    void CatalogueAnswered();

    // Held for one frame's bytes, and while the connection is installed or
    // taken down; never during a connection attempt.
    CMMutex sendLock_;
    CMSocket socket_;          // guarded by sendLock_; read by the receive thread
    bool loginSent_ = false;   // guarded by sendLock_
    uint32_t generation_ = 0;  // guarded by sendLock_: counts Starts
    uint32_t connection_ = 0;  // guarded by sendLock_: counts connections made
    // The settings of the last successful Start, guarded by sendLock_.
    std::string hostName_;
    uint16_t port_ = 0;
    std::u16string activeAccount_;
    std::u16string activePassword_;
    uint16_t activeLoginKind_ = 0xFFFF;
    std::string startError_;
    CTReconnectBackoff backoff_;  // guarded by sendLock_
    // Released by Start, so that a pause before the next attempt ends at
    // once when the settings change.
    CMSemaphore wake_{0, 1};
    // One lookup of the host name at a time, whatever the reconnections.
    CMResolver resolver_;
    // How the login of the current connection went (receive thread only).
    CTLoginOutcome loginOutcome_ = CTLoginOutcome::None;
    std::chrono::steady_clock::time_point loginAcceptedAt_;

    std::atomic<uint32_t> sequence_{0};
    std::atomic<int32_t> running_{1};

    CMMutex handlerLock_;
    Handler eventHandler_;
    std::array<Handler, kKindHandlerCount> kindHandlers_{};

    // Guards lastRequests_, pendingPackage_ and pendingCatalogue_.
    CMMutex requestLock_;
    CTRequestFirmwareGetList lastRequests_;
    PendingPackage pendingPackage_;
    PendingCatalogue pendingCatalogue_;

    const CTPeriodWait keepAliveWait_;

    CMThread receiveThread_;
    CMThread dispatchThread_;
    CMThread keepAliveThread_;
};
