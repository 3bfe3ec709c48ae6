// Name lookups for a worker that connects again and again (the cloud
// client): one lookup at a time, on one helper thread that stays for the
// next lookup.
//
// The system's lookup cannot be cut short, so a waiter that times out or is
// asked to stop leaves it running. CMSocket::Resolve starts a thread per
// lookup for that reason; a worker that reconnects many times a second to a
// name whose lookup hangs would pile such threads up. Here a lookup still
// running is joined by the next wait for the same name, a wait for another
// name waits its turn, and the helper thread is made once and reused. The
// owner's destruction returns at once: a lookup in progress finishes on its
// own and its helper then ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CMResolver {
public:
    CMResolver();
    ~CMResolver();
    CMResolver(const CMResolver&) = delete;
    CMResolver& operator=(const CMResolver&) = delete;

    // Result 1 with *addressBE in network byte order; else CMSocketError
    // (the name is not found or no helper could be made), CMSocketTimeout
    // or CMSocketStopped (the calling worker thread was asked to stop). A
    // dotted address needs no lookup. timeoutMs < 0 waits without a limit,
    // still woken by the stop request.
    long Resolve(const std::string& host, int timeoutMs, uint32_t* addressBE);

    // Helper threads made so far (for tests: one, however many lookups).
    uint32_t HelpersStarted() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};
