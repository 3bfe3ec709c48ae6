#include "sim/server/admission.h"

#include <cstring>
#include <map>

namespace srv {

std::optional<Eviction> SessionToClose(const std::vector<SessionState>& live, uint32_t address, uint32_t maxSessions,
                                       uint32_t maxPerAddress) {
    std::map<uint32_t, uint32_t> perAddress;
    for (const SessionState& s : live) ++perAddress[s.address];
    Eviction out;
    uint32_t from = address;
    if (perAddress[address] >= maxPerAddress) {
        out.addressFull = true;
    } else if (live.size() >= maxSessions) {
        // The address with the most sessions (the first of those with as many).
        uint32_t most = 0;
        for (const SessionState& s : live) {
            if (perAddress[s.address] > most) {
                most = perAddress[s.address];
                from = s.address;
            }
        }
    } else {
        return std::nullopt;
    }
    const SessionState* pick = nullptr;
    for (const SessionState& s : live) {
        if (s.address != from) continue;
        if (!s.loggedIn) {
            // Still only connecting: cheap to hold a service with, and a
            // sound client logs in within a round trip.
            if (!pick || pick->loggedIn || s.connected < pick->connected) pick = &s;
        } else if (!pick || (pick->loggedIn && s.lastHeard < pick->lastHeard)) {
            pick = &s;
        }
    }
    if (!pick) return std::nullopt;
    out.id = pick->id;
    return out;
}

std::string AddressText(uint32_t addressBE) {
    uint8_t b[4];
    std::memcpy(b, &addressBE, sizeof b);  // network byte order: as written
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

}  // namespace srv
