// IPv4 stream sockets for the links, the cloud client and the simulators.
// Every blocking call waits through CMWaitReadable/CMWaitWritable, so the
// calling worker thread's stop request ends it at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/cm_native.h"

// Results of the socket calls that can fail in more than one way.
enum CMSocketResult : long {
    CMSocketClosed = 0,     // Recv: the peer closed the connection
    CMSocketError = -1,     // the OS reported an error (see LastError)
    CMSocketTimeout = -2,   // nothing happened within the time-out
    CMSocketStopped = -3,   // the calling thread was asked to stop
};

class CMSocket {
public:
    CMSocket() = default;
    ~CMSocket() { Close(); }
    CMSocket(CMSocket&& other) noexcept;
    CMSocket& operator=(CMSocket&& other) noexcept;
    CMSocket(const CMSocket&) = delete;
    CMSocket& operator=(const CMSocket&) = delete;

    // Name lookup of an IPv4 address (dotted quad or host name). A host name
    // is looked up on a helper thread so that the time-out and the stop
    // request can abandon a lookup the system would not cut short.
    // Result 1 with *addressBE in network byte order, else CMSocket* result.
    static long Resolve(const std::string& host, int timeoutMs, uint32_t* addressBE);

    // Connects within timeoutMs: 1 on success, else a CMSocketResult.
    long Connect(const std::string& host, uint16_t port, int timeoutMs);
    // The same for an address already looked up (network byte order).
    long ConnectTo(uint32_t addressBE, uint16_t port, int timeoutMs);
    // Binds and listens (port 0 chooses a free port; see LocalPort).
    long Listen(const std::string& host, uint16_t port, int backlog = 16);
    // Waits for a connection: 1 with *out connected, else a CMSocketResult.
    long Accept(CMSocket* out, int timeoutMs);
    uint16_t LocalPort() const;
    // The IPv4 address of the other end (network byte order), 0 when none.
    uint32_t PeerAddress() const;

    // Sends all n bytes, waiting up to timeoutMs for buffer space each time
    // it is full: n on success, else a CMSocketResult.
    long Send(const void* bytes, size_t n, int timeoutMs = 5000);
    // Receives what is there (up to n bytes), waiting up to timeoutMs
    // (negative: no limit): bytes received, or a CMSocketResult.
    long Recv(void* buffer, size_t n, int timeoutMs);
    // Receives without waiting: bytes, CMSocketTimeout when nothing is there,
    // or another CMSocketResult.
    long RecvNow(void* buffer, size_t n) { return Recv(buffer, n, 0); }

    int SetNoDelay(bool on);
    // Shuts both directions down: a receive blocked on another thread ends.
    void Shutdown();
    void Close();
    bool IsOpen() const { return handle_ != kCMInvalidHandle; }
    CMNativeHandle Handle() const { return handle_; }
    // The OS error of the last failed call and its text.
    int LastError() const { return lastError_.load(); }
    std::string LastErrorText() const;

private:
    explicit CMSocket(CMNativeHandle h) : handle_(h) {}
    long Fail();

    CMNativeHandle handle_ = kCMInvalidHandle;
    // Written by whichever thread's call failed last (a receive and a send
    // may fail on two threads at once).
    std::atomic<int> lastError_{0};
};

// A dotted IPv4 address: true with *addressBE in network byte order.
bool CMParseIPv4(const std::string& host, uint32_t* addressBE);
// The system's name lookup of an IPv4 address, blocking for as long as the
// system takes (it cannot be cut short): 1 with *addressBE, 0 when the name
// is not found. Callers wait for it through CMSocket::Resolve or a
// CMResolver, never directly on a thread that must stop promptly.
int CMLookupIPv4(const std::string& host, uint32_t* addressBE);

// Platform start-up of the socket layer (Windows Sockets on Windows; nothing
// on POSIX but ignoring SIGPIPE). 1 on success.
int CMSocketStartup();
