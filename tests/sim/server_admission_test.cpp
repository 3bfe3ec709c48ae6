// Which session makes room for a newcomer: never the newcomer locked out,
// the sessions of one address capped, and a full service taking the room
// from the address that holds the most.
#include "sim/server/admission.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace std::chrono_literals;
using srv::SessionState;
using Clock = std::chrono::steady_clock;

// Addresses as the socket gives them; only their being equal counts here.
constexpr uint32_t kA = 1, kB = 2, kC = 3;

TEST(ServerAdmission, TheRoomComesFromTheAddressThatHoldsTheMost) {
    const Clock::time_point t0{};
    // id, address, logged in, connected, last heard
    auto s = [&](int id, uint32_t address, bool loggedIn, int connectedS, int heardS) {
        return SessionState{id, address, loggedIn, t0 + std::chrono::seconds(connectedS),
                            t0 + std::chrono::seconds(heardS)};
    };
    struct Case {
        const char* name;
        std::vector<SessionState> live;
        uint32_t newcomer, maxSessions, maxPerAddress;
        int closed;  // 0: none
        bool addressFull;
    };
    const Case cases[] = {
        {"room left", {s(1, kA, true, 0, 5)}, kB, 3, 2, 0, false},
        {"full: the address with most, its longest silent",
         {s(1, kB, true, 0, 9), s(2, kA, true, 1, 8), s(3, kA, true, 2, 4), s(4, kA, true, 3, 7)}, kC, 4, 8, 3, false},
        {"full: one not logged in of that address goes first",
         {s(1, kA, true, 0, 1), s(2, kA, false, 5, 5), s(3, kA, false, 3, 3), s(4, kB, false, 0, 0)}, kC, 4, 8, 3, false},
        {"full of guests from one address: a newcomer from elsewhere gets in",
         {s(1, kA, true, 0, 9), s(2, kA, true, 0, 9), s(3, kA, true, 0, 8), s(4, kB, true, 0, 1)}, kB, 4, 8, 3, false},
        {"its own address at its cap: one of its own goes",
         {s(1, kA, true, 0, 3), s(2, kA, true, 1, 2), s(3, kB, true, 0, 0)}, kA, 10, 2, 2, true},
        {"its own address at its cap though others hold more",
         {s(1, kA, true, 0, 3), s(2, kB, true, 0, 0), s(3, kB, true, 0, 1), s(4, kB, true, 0, 2)}, kA, 10, 1, 1, true},
    };
    for (const Case& c : cases) {
        const auto e = srv::SessionToClose(c.live, c.newcomer, c.maxSessions, c.maxPerAddress);
        if (c.closed == 0) {
            EXPECT_FALSE(e.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(e.has_value()) << c.name;
        EXPECT_EQ(e->id, c.closed) << c.name;
        EXPECT_EQ(e->addressFull, c.addressFull) << c.name;
    }
}

TEST(ServerAdmission, AddressesAreShownAsWritten) {
    const uint8_t bytes[4] = {192, 0, 2, 17};
    uint32_t address;
    std::memcpy(&address, bytes, 4);
    EXPECT_EQ(srv::AddressText(address), "192.0.2.17");
}

}  // namespace
