// The socket link to the device bus: a TCP connection to the local link
// service on 127.0.0.1. The link's thread keeps trying to connect, offers
// each connection to the multiplexer through OnLinkState and watches it for
// its end; a transaction is one request frame and one reply (one receive
// call, made by the transaction's own thread), with a 10 ms reply time-out.
//
// The transaction reads its reply itself rather than have the link's
// thread receive it and hand it over: every hand-over is a wake-up of two
// threads, and with a type-6 controller online (a poll every 100 ms, a
// status read every 50 ms) those were most of the tool's wake-ups.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "link/adapter_selector.h"
#include "link/link_settings.h"
#include "link/link_types.h"
#include "link/socket_frame.h"
#include "support/cm_mutex.h"
#include "support/cm_semaphore.h"
#include "support/cm_socket.h"
#include "support/cm_thread.h"

// The service is on this machine only.
constexpr const char* kLinkServiceAddress = "127.0.0.1";
// A reply takes well under a millisecond on loopback; later than this the
// transaction counts as failed.
constexpr std::chrono::milliseconds kSocketReplyTimeout{10};
// Between connection attempts while no service listens, and after the
// multiplexer refused the link (another link is current).
constexpr std::chrono::milliseconds kSocketRetryInterval{100};
// Bound on one connection attempt; on loopback it is refused or accepted at once.
constexpr int kSocketConnectTimeoutMs = 1000;
// Bytes taken by one receive call: a reply is at most 35.
constexpr size_t kSocketReceiveSize = 64;
// How long a transaction tries for its reply without sleeping before it
// waits for it in the kernel (see ReceiveReply). On the loopback a reply
// comes within 20 us on a quiet machine; on a loaded one (the link service
// waiting for a CPU) half of them take over 60 us and nine in ten come
// within 200 us. A reply caught so costs no wake-up; one that is later
// costs this much processor time for nothing, at 60 transactions a second
// with a type-6 controller online at most 1.2 % of a core.
constexpr std::chrono::microseconds kSocketReplySpin{200};
// Receive calls that the drain of late replies makes at most per transaction.
constexpr int kStaleDrainReads = 64;
// Between clearing the run flag and stopping the thread at destruction.
constexpr std::chrono::milliseconds kSocketShutdownGrace{100};

class CDeviceLinkSocket {
public:
    CDeviceLinkSocket();
    // A derived class whose OnLinkState the thread calls must call
    // StopSocket in its own destructor, while it is still whole.
    virtual ~CDeviceLinkSocket();
    CDeviceLinkSocket(const CDeviceLinkSocket&) = delete;
    CDeviceLinkSocket& operator=(const CDeviceLinkSocket&) = delete;

    // The link's thread reports its connection state here; the multiplexer
    // overrides it. 1 when the change was taken, 0 when refused.
    virtual int OnLinkState(int connected, uint32_t kind);

    // Whether the link runs and the service's port (the adapter selector's
    // tcp:PORT, else the setting). Call before StartSocket.
    void ConfigureSocket(const LinkSettings& settings);
    // Starts the link's own thread (once).
    void StartSocket();
    // Ends the link's thread and closes the connection; prompt in every state.
    void StopSocket();

    // Builds and sends one request frame: true if it was sent.
    bool SendSocketFrame(uint8_t address, uint8_t reg, bool write, uint32_t len, const uint8_t* data);
    // One register transaction each; true on success.
    bool SocketRead(uint8_t address, uint8_t reg, uint8_t* buffer, uint32_t len);
    bool SocketWrite(uint8_t address, uint8_t reg, const uint8_t* data, uint32_t len);
    // Connection attempts and receive loop; runs on the link's thread.
    void SocketThread();
    // The service as a selector names it: tcp:PORT.
    AdapterPlace SocketAdapter() const;

    std::atomic<uint32_t> running{1};
    // 1 while an accepted connection is open.
    std::atomic<uint32_t> connected{0};
    // Counters for the front ends and tests.
    std::atomic<uint32_t> connectAttempts{0};
    std::atomic<uint32_t> transactionsFailed{0};
    // Failed transactions since the last one that succeeded.
    std::atomic<uint32_t> failuresInRow{0};

private:
    // One request and its reply under linkLock_ (read: into buffer).
    bool Exchange(uint8_t address, uint8_t reg, bool write, uint32_t len, const uint8_t* data, uint8_t* buffer);
    // Reads and forgets what arrived since the last transaction.
    void DropStaleReplies();
    // One receive call within the reply time-out: bytes, or a CMSocketResult.
    long ReceiveReply(uint8_t* into, size_t size);
    void CloseSocket();

    bool enabled_ = true;
    uint16_t port_ = 8987;

    CMThread thread_;
    // One transaction at a time.
    CMMutex linkLock_;
    // The connection. Opened and closed only by the link's thread, under
    // socketLock_; a transaction holds it for its send and for its receive
    // (at most the reply time-out), the link's thread watches the
    // connection for its end outside it.
    std::mutex socketLock_;
    CMSocket socket_;
};
