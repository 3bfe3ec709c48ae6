// The waits on OS handles: the wait for the peer's close, which bytes on
// the connection do not end, over real loopback TCP.
#include "support/cm_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/cm_socket.h"
#include "support/cm_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Long enough for a wait that should end to have ended on a loaded machine.
constexpr auto kPrompt = 2s;
// How long a wait that should go on is given to end wrongly.
constexpr auto kQuiet = 100ms;

struct Connection {
    Connection() {
        EXPECT_EQ(listener.Listen("127.0.0.1", 0), 1);
        EXPECT_EQ(client.Connect("127.0.0.1", listener.LocalPort(), 2000), 1);
        EXPECT_EQ(listener.Accept(&server, 2000), 1);
    }
    CMSocket listener, client, server;
};

// Runs CMWaitPeerClosed on the client's end on a worker thread.
class PeerClosedWait {
public:
    explicit PeerClosedWait(CMSocket& socket) {
        thread_.Start([this, &socket] {
            result_ = CMWaitPeerClosed(socket.Handle());
            ended_ = true;
        });
    }
    ~PeerClosedWait() { thread_.Stop(); }
    bool EndsWithin(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!ended_ && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
        return ended_;
    }
    int Result() const { return result_; }
    void Stop() { thread_.Stop(); }

private:
    std::atomic<bool> ended_{false};
    std::atomic<int> result_{-100};
    CMThread thread_;
};

TEST(CMWaitPeerClosed, BytesDoNotEndItTheCloseDoes) {
    Connection c;
    PeerClosedWait wait(c.client);
    const uint8_t reply[] = {0xFF, 0xFE, 0xFD, 0xFF};
    ASSERT_EQ(c.server.Send(reply, sizeof reply), long(sizeof reply));
    EXPECT_FALSE(wait.EndsWithin(kQuiet)) << "a reply is no end of the connection";
    // Another thread takes the reply, as a transaction does.
    uint8_t got[8];
    EXPECT_EQ(c.client.Recv(got, sizeof got, 1000), long(sizeof reply));
    EXPECT_FALSE(wait.EndsWithin(kQuiet));
    c.server.Close();
    ASSERT_TRUE(wait.EndsWithin(kPrompt));
    EXPECT_EQ(wait.Result(), CMWaitReady);
}

TEST(CMWaitPeerClosed, StopEndsIt) {
    Connection c;
    PeerClosedWait wait(c.client);
    EXPECT_FALSE(wait.EndsWithin(kQuiet));
    const auto start = Clock::now();
    wait.Stop();
    EXPECT_LT(Clock::now() - start, kPrompt);
    EXPECT_EQ(wait.Result(), CMWaitStopped);
}

}  // namespace
