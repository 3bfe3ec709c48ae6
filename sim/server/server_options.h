// Command line of tarvel-server.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace srv {

// A frame the service sends of its own accord.
struct Unsolicited {
    uint32_t kind = 0;
    uint32_t result = 0;
};

// Faults for the client's reliability tests, each applied to responses of
// one kind, `count` times over the service's life (0: every time).
enum class FaultKind {
    BadHeader,   // one header byte changed: the header checksum fails
    BadPayload,  // one payload byte changed: the payload checksum fails
    Oversize,    // a payload length above any client's bound, then nothing
    CloseMid,    // the header and half the payload, then the connection closes
    CloseAfter,  // the whole frame, then the connection closes
};

struct FaultSpec {
    FaultKind fault = FaultKind::BadHeader;
    uint32_t kind = 0;
    uint32_t count = 1;
};

struct ServerOptions {
    std::string catalogue;
    std::string accountsFile;  // empty: the accounts come from the environment
    std::string host = "127.0.0.1";
    uint16_t port = 2936;
    bool plainPackages = false;  // kind 210 instead of zlib-compressed 211
    // A connection that sends nothing for this long is closed (the client
    // sends a keep-alive every second once logged in). Zero: never.
    std::chrono::seconds idleTimeout{30};
    // A request must arrive whole within this long of its first byte, and
    // the first one (the login) within this long of the connection: a
    // client that sends a byte now and then holds no session for ever.
    // Zero: no limit.
    std::chrono::milliseconds requestTimeout{10000};
    // Sessions served at once, in all and from one address. A connection
    // above either takes the place of a session of its own address (at
    // that cap) or of the address that holds the most (sim/server/
    // admission.h): one client's sessions never lock the others out. Each
    // session holds a thread and three descriptors: 256 stay well inside
    // the usual limit of 1024; 64 from one address leave most of them to
    // the others, and are more than a bench of testers behind one address
    // runs at once.
    uint32_t maxSessions = 256;
    uint32_t maxSessionsPerAddress = 64;
    // The delay that one refused login earns the next attempts from its
    // address and for its account, doubled with each further refusal up
    // to 10 s (sim/server/login_throttle.h). Zero: none.
    std::chrono::milliseconds loginDelay{200};
    std::vector<Unsolicited> afterLogin;
    uint32_t floodCount = 0;
    std::vector<Unsolicited> floodKinds;  // empty: every unsolicited kind
    std::vector<FaultSpec> faults;
    // Declared by the oversize fault: far above any sane bound, well inside
    // 32 bits.
    uint32_t oversizeLength = 0xF0000000u;
    bool control = false;  // commands on standard input
    // Reads (and compresses) every package before listening, so that the
    // first download is as fast as the rest and a bad file stops the start.
    bool preload = false;
    bool quiet = false;
};

// The environment variable that holds account lines when no file is given.
inline constexpr const char* kAccountsVariable = "TARVEL_SERVER_ACCOUNTS";

enum class ParseResult { Run, Help, Version, Error };

ParseResult ParseServerOptions(const std::vector<std::string>& args, ServerOptions* options, std::string* error);
// "bad-header=200", "close-mid=211/0": false on an unknown name or number.
bool ParseFault(const std::string& text, FaultSpec* fault);
// "220", "220:1", "150,300:0"
bool ParseUnsolicitedList(const std::string& text, std::vector<Unsolicited>* out);

extern const char* const kServerUsage;

}  // namespace srv
