// Which session makes room when a connection comes to a full service. A
// client that holds many sessions (256 logged in as the public guest
// account, keep-alives only) must not lock everyone else out: the
// sessions of one address are capped, and a full service closes one of
// the address that holds the most, so that a newcomer from elsewhere is
// always served. Of that address's sessions, one that has not logged in
// goes first (the oldest), else the one silent for longest.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace srv {

struct SessionState {
    int id = 0;
    uint32_t address = 0;  // the client's IPv4 address, network byte order
    bool loggedIn = false;
    std::chrono::steady_clock::time_point connected;
    std::chrono::steady_clock::time_point lastHeard;  // its last whole request
};

struct Eviction {
    int id = 0;
    // Why, for the log: the address was at its own cap, or the service full.
    bool addressFull = false;
};

// The session to close before one from `address` joins `live` (the
// sessions still served, in the order they connected); none when there is
// room.
std::optional<Eviction> SessionToClose(const std::vector<SessionState>& live, uint32_t address, uint32_t maxSessions,
                                       uint32_t maxPerAddress);

// "127.0.0.1", for the log.
std::string AddressText(uint32_t addressBE);

}  // namespace srv
