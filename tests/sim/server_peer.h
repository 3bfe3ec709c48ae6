// Helpers of the firmware service's tests: the service as a child process,
// and a raw protocol peer that speaks frames byte by byte.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/ct_wire.h"
#include "support/cm_socket.h"
#include "support/temp_dir_fixture.h"

namespace srvtest {

// tarvel-server started with a catalogue and accounts, stopped (or killed)
// when the object goes.
class ServerProcess {
public:
    struct Config {
        std::string catalogue;
        std::string accountsFile;  // empty: accountsEnv goes to the environment
        std::string accountsEnv;
        uint16_t port = 0;
        std::vector<std::string> args;  // further options
    };

    ServerProcess() = default;
    ~ServerProcess() { Kill(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts the program and waits (up to 20 s) for its ready line.
    bool Start(const Config& config, std::string* error);
    uint16_t Port() const { return port_; }
    // Writes one control command and returns the line it answers with
    // (needs --control among the options); empty on a time-out.
    std::string Command(const std::string& line);
    // Terminates it and waits; returns its exit status (-1 when not running).
    int Stop();
    // Kills it at once without letting it close its connections.
    void Kill();
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

private:
    std::string ReadLine(std::chrono::milliseconds timeout);
    int Reap();

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;
    uint16_t port_ = 0;
};

// A received response as it arrived: header fields, whether its checksums
// hold, and the payload bytes.
struct RawResponse {
    ctwire::ResponseHeader header;
    bool headerOk = false;
    bool payloadOk = false;
    ctwire::Bytes payload;
};

// A client that builds frames itself, for what the real client never sends
// and to see exactly what the service sends back.
class RawPeer {
public:
    bool Connect(uint16_t port);
    bool Send(const ctwire::Bytes& bytes);
    bool SendRequest(uint32_t kind, ctwire::ByteView payload = {});
    // Logs in; returns the login answer's result (or -1 with no answer).
    long Login(const std::string& account, const std::string& password);
    // The next response frame within the time-out; payload bytes are read
    // as the header declares them, up to `maxPayload` (a larger declared
    // length gives a response with what arrived within the time-out).
    std::optional<RawResponse> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                       uint32_t maxPayload = 64u << 20);
    // True when the service closes the connection within the time-out
    // (bytes that still arrive are dropped).
    bool ClosedWithin(std::chrono::milliseconds timeout);
    // Bytes that arrive within the time-out (none expected: a quiet service).
    size_t DrainFor(std::chrono::milliseconds timeout);
    CMSocket& Socket() { return socket_; }

private:
    bool ReadExactly(uint8_t* out, size_t n, std::chrono::steady_clock::time_point deadline);

    CMSocket socket_;
    uint32_t sequence_ = 0;
};

// A folder below the system's temporary folder, removed with its content.
using testutil::TempDir;

}  // namespace srvtest
