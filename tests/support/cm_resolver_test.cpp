// Name lookups one at a time on one reused helper thread.
#include "support/cm_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/cm_socket.h"
#include "support/cm_thread.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kLoopbackBE = 0x0100007F;  // 127.0.0.1 in network byte order

TEST(Resolver, DottedAddressesNeedNoHelper) {
    CMResolver r;
    uint32_t a = 0;
    EXPECT_EQ(r.Resolve("127.0.0.1", 1000, &a), 1);
    EXPECT_EQ(a, kLoopbackBE);
    EXPECT_EQ(r.HelpersStarted(), 0u);
}

TEST(Resolver, OneHelperServesEveryLookupInTurn) {
    CMResolver r;
    // Lookups from several threads at once, of a name and of one that is
    // not found: each waits its turn on the same helper.
    std::atomic<int> found{0}, notFound{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&, i] {
            uint32_t a = 0;
            const bool local = i % 2 == 0;
            const long got = r.Resolve(local ? "localhost" : "no-such-host.invalid", 20000, &a);
            if (local && got == 1 && a == kLoopbackBE) ++found;
            if (!local && got != 1) ++notFound;
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(found, 4);
    EXPECT_EQ(notFound, 4);
    EXPECT_EQ(r.HelpersStarted(), 1u);
}

TEST(Resolver, AWaitEndsAtTheStopRequestAndDestructionDoesNotWait) {
    auto r = std::make_unique<CMResolver>();
    CMThread worker;
    std::atomic<long> result{1};
    // No limit on the wait: only the stop request ends it, whether the
    // lookup is quick or hangs on an unreachable name server.
    worker.Start([&] {
        for (;;) {
            uint32_t a = 0;
            const long got = r->Resolve("no-such-host.invalid", -1, &a);
            if (got == CMSocketStopped) {
                result = got;
                return;
            }
        }
    });
    std::this_thread::sleep_for(50ms);
    const auto begun = std::chrono::steady_clock::now();
    worker.Stop();
    r.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
    EXPECT_EQ(result, CMSocketStopped);
}

}  // namespace
