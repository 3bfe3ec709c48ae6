// The firmware service: a listening socket and one session per client.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/ct_wire.h"
#include "sim/server/accounts.h"
#include "sim/server/catalogue.h"
#include "sim/server/login_throttle.h"
#include "sim/server/server_options.h"
#include "support/cm_socket.h"
#include "support/cm_thread.h"

namespace srv {

class Session;

// Results the service puts into its answers; the client only tells 0 from
// the rest, the numbers help a person reading a capture.
enum ServerResult : uint32_t {
    kResultOk = 0,
    kResultLoginRefused = 1,
    kResultBadRequest = 2,   // a payload of the wrong size for its kind
    kResultNotLoggedIn = 3,  // a request before a login was accepted
    kResultNotFound = 4,     // no such build
    kResultUnavailable = 5,  // the build's files cannot be read now
    kResultUnknownKind = 6,
};

// Faults still to apply, shared by every session.
class FaultBook {
public:
    void Add(const FaultSpec& rule);
    // The fault to apply to one response of `kind`, if any; a fault that
    // needs payload bytes is not spent on an empty payload.
    bool Take(uint32_t kind, size_t payloadBytes, FaultKind* fault);

private:
    struct Armed {
        FaultSpec rule;
        uint32_t left;  // 0 with rule.count 0: unlimited
    };
    std::mutex lock_;
    std::list<Armed> armed_;
};

// Writes log lines to standard error, one at a time. Never given a password.
class ServerLog {
public:
    explicit ServerLog(bool quiet) : quiet_(quiet) {}
    void Line(const std::string& text);
    // A line of a kind a client can make as often as it likes (a refused
    // login): at most one a second; the next one says how many were left
    // out, so that a guesser cannot fill the log or the disk.
    void LimitedLine(const std::string& text);

private:
    static constexpr std::chrono::milliseconds kLimitedInterval{1000};

    bool quiet_;
    std::mutex lock_;
    std::mutex limitLock_;
    std::chrono::steady_clock::time_point lastLimited_{};
    uint64_t leftOut_ = 0;
};

// What every session reads: fixed for the service's life, except the faults.
struct ServerContext {
    const Catalogue& catalogue;
    const Accounts& accounts;
    const ServerOptions& options;
    FaultBook& faults;
    ServerLog& log;
    LoginThrottle& logins;
};

class Server {
public:
    Server(const Catalogue& catalogue, const Accounts& accounts, const ServerOptions& options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens and starts accepting; false with *error when the address
    // cannot be had.
    bool Start(std::string* error);
    uint16_t Port() const { return port_; }
    // Sends a frame of its own accord to every logged-in session: the number
    // of sessions it went to.
    int SendToAll(uint32_t kind, uint32_t result);
    // Ends every session (the clients see the connection close).
    int CloseAll();
    void AddFault(const FaultSpec& rule) { faults_.Add(rule); }
    // Stops accepting and ends every session; returns when all are gone.
    void Stop();
    int SessionCount();

private:
    void AcceptLoop();
    void Reap(bool all);
    // Room for one more session from `address`, by closing one if need be
    // (sim/server/admission.h).
    void MakeRoom(uint32_t address);

    FaultBook faults_;
    ServerLog log_;
    LoginThrottle logins_;
    ServerContext context_;
    CMSocket listener_;
    uint16_t port_ = 0;
    CMThread acceptThread_;
    std::mutex sessionsLock_;
    std::list<std::unique_ptr<Session>> sessions_;
    int nextSessionId_ = 1;
};

// The payload of a frame sent of the service's own accord: the lists for
// kinds 150 and 300, nothing for the kinds that only say a list changed.
ctwire::Bytes UnsolicitedPayload(const Catalogue& catalogue, uint32_t kind);

}  // namespace srv
