// The local link service on TCP: listens on 127.0.0.1, takes one connection
// at a time, cuts socket-link requests out of the stream and answers each
// with one reply in one send call (the link reads one reply per receive
// call and does not reassemble).
#include <cstdio>
#include <vector>

#include "link/socket_frame.h"
#include "sim/devsim/sim_module.h"
#include "support/cm_socket.h"
#include "support/cm_thread.h"
#include "support/precise_delay.h"

namespace devsim {
namespace {

constexpr uint16_t kDefaultPort = 8987;
constexpr const char* kLoopback = "127.0.0.1";
// How much a receive call takes at most; a request is at most 38 bytes.
constexpr size_t kReceiveChunk = 512;
// Pause after a failed accept (for example too many open files) before trying again.
constexpr uint32_t kAcceptRetryMs = 50;

class TcpService : public SimModule, public SimTransport {
public:
    const char* Name() const override { return "tcp"; }

    void AddOptions(OptionSet& options) override {
        options.AddValue("port", "N", "TCP port on 127.0.0.1 (default 8987; 0 picks a free one)",
                         SetUnsigned(&port_, 0, 65535));
    }

    int Serve(SimController& controller) override {
        CMSocket listener;
        if (listener.Listen(kLoopback, port_) != 1) {
            std::fprintf(stderr, "tarvel-devsim: cannot listen on %s:%u: %s\n", kLoopback, port_,
                         listener.LastErrorText().c_str());
            return 1;
        }
        std::printf("listening %s:%u\n", kLoopback, listener.LocalPort());
        std::fflush(stdout);
        while (!CMStopRequested()) {
            CMSocket connection;
            const long r = listener.Accept(&connection, -1);
            if (r == CMSocketStopped) break;
            if (r != 1) {
                PreciseDelay(kAcceptRetryMs);
                continue;
            }
            connection.SetNoDelay(true);
            controller.Note("connection accepted");
            ServeConnection(controller, connection);
            controller.Note("connection closed");
        }
        return 0;
    }

private:
    // Serves one connection until the peer closes it, it breaks, the stop
    // request comes or the hang-up fault ends it.
    static void ServeConnection(SimController& controller, CMSocket& connection) {
        const int64_t hangupAfter = controller.Faults().hangupAfter;
        if (hangupAfter == 0) return;
        int64_t served = 0;
        std::vector<uint8_t> pending;
        uint8_t chunk[kReceiveChunk];
        for (;;) {
            const long n = connection.Recv(chunk, sizeof chunk, -1);
            if (n <= 0) return;
            pending.insert(pending.end(), chunk, chunk + n);
            size_t used = 0;
            for (;;) {
                SocketRequest request;
                size_t consumed = 0;
                const SocketParse p = ParseSocketRequest(pending.data() + used, pending.size() - used, &request,
                                                         &consumed);
                used += consumed;
                if (p == SocketParse::kNeedMore) break;
                if (p == SocketParse::kBadCheck) controller.Note("request with a bad check byte skipped");
                if (p != SocketParse::kFrame) continue;
                if (!Answer(controller, connection, request)) return;
                if (hangupAfter > 0 && ++served >= hangupAfter) {
                    controller.Note("hanging up (fault)");
                    return;
                }
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
        }
    }

    // false when the connection is gone.
    static bool Answer(SimController& controller, CMSocket& connection, const SocketRequest& request) {
        BusRequest bus;
        bus.address = request.address;
        bus.reg = request.reg;
        bus.write = request.write;
        bus.length = request.length;
        std::copy(request.data, request.data + request.length, bus.data.begin());
        const Outcome outcome = controller.Transact(bus);
        if (!outcome.reply) return true;
        if (outcome.delay.count() > 0) {
            PreciseDelay(outcome.delay);
            if (CMStopRequested()) return false;
        }
        uint8_t reply[kSocketMaxReply];
        const size_t len = request.write ? BuildSocketWriteReply(reply)
                                         : BuildSocketReadReply(outcome.data.data(), request.length, reply);
        return connection.Send(reply, len) == static_cast<long>(len);
    }

    uint16_t port_ = kDefaultPort;
};

TcpService service;
ModuleRegistration moduleRegistration(service);
TransportRegistration transportRegistration("tcp", service);

}  // namespace
}  // namespace devsim
