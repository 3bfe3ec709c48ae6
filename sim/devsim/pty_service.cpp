// The serial transport: the controller behind a pseudo-terminal, speaking
// the serial link's byte-stuffed frames. The tool opens the pty's other end
// as its serial port (setting serialPort), so the whole serial link, its
// line settings included, runs against a real tty. The ready line is the
// path of that end.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "link/uart_frame.h"
#include "sim/devsim/sim_module.h"
#include "support/cm_thread.h"
#include "support/cm_wait.h"
#include "support/os/unique_fd_posix.h"
#include "support/precise_delay.h"

namespace devsim {
namespace {

// Bytes taken from the pty at a time; a request is at most 82 on the wire.
constexpr size_t kReadChunk = 512;
// Pause after the pty reported an error before looking again, so a fault
// cannot turn the loop into a busy one.
constexpr uint32_t kErrorPauseMs = 10;
// How long a reply may wait for room in the pty before it is given up.
constexpr int kWriteWaitMs = 1000;

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && errno == EAGAIN) {
            if (CMWaitWritable(fd, kWriteWaitMs) != CMWaitReady) return false;
        } else {
            return false;
        }
    }
    return true;
}

class PtyService : public SimModule, public SimTransport {
public:
    const char* Name() const override { return "pty"; }

    void AddOptions(OptionSet& options) override {
        options.AddFlag("pty", "serve the serial link on a pty instead of TCP (prints the pty's path)",
                        [] { SimRegistry::SelectTransport("pty"); });
    }

    bool Install(SimController& controller, std::string* error) override {
        if (SimRegistry::SelectedTransport() == "pty" && controller.Faults().hangupAfter >= 0) {
            *error = "--hangup-after needs a transport with connections; a pty has none";
            return false;
        }
        return true;
    }

    int Serve(SimController& controller) override {
        int masterFd = -1, slaveFd = -1;
        char path[256] = {};
        // Raw from the start: before the tool sets its own line settings the
        // pty must not echo requests back or translate bytes.
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&masterFd, &slaveFd, path, &raw, nullptr) != 0) {
            std::fprintf(stderr, "tarvel-devsim: cannot create a pty: %s\n", std::strerror(errno));
            return 1;
        }
        const CMUniqueFd master(masterFd), slave(slaveFd);
        // The slave stays open here too: without any open slave the master
        // reports a hang-up on every poll, and the tool may close and reopen
        // its end at will.
        fcntl(master.Get(), F_SETFL, fcntl(master.Get(), F_GETFL) | O_NONBLOCK);
        fcntl(master.Get(), F_SETFD, FD_CLOEXEC);
        fcntl(slave.Get(), F_SETFD, FD_CLOEXEC);
        std::printf("%s\n", path);
        std::fflush(stdout);
        controller.Note(std::string("serving on ") + path);
        return Run(controller, master.Get());
    }

private:
    static int Run(SimController& controller, int fd) {
        uart::Deframer deframer;
        uint8_t chunk[kReadChunk];
        while (!CMStopRequested()) {
            const int ready = CMWaitReadable(fd, -1);
            if (ready == CMWaitStopped) break;
            if (ready != CMWaitReady) {
                PreciseDelay(kErrorPauseMs);
                continue;
            }
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                PreciseDelay(kErrorPauseMs);
                continue;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (!deframer.Feed(chunk[i])) continue;
                if (!Handle(controller, fd, deframer.Frame(), deframer.FrameLength())) return 0;
            }
        }
        return 0;
    }

    // false when serving must end (stopped while holding a reply back).
    static bool Handle(SimController& controller, int fd, const uint8_t* frame, size_t n) {
        uart::Request request;
        if (!uart::ParseRequest(frame, n, &request)) {
            controller.Note("frame that is no valid request skipped");
            return true;
        }
        BusRequest bus;
        bus.address = request.address;
        bus.reg = request.reg;
        bus.write = request.write;
        bus.length = static_cast<uint8_t>(request.len);
        std::copy(request.data, request.data + request.len, bus.data.begin());
        const Outcome outcome = controller.Transact(bus);
        if (!outcome.reply) return true;
        if (!request.write && outcome.data.size() < request.len) {
            controller.Note("read reply shorter than the request skipped");
            return true;
        }
        if (outcome.delay.count() > 0) {
            PreciseDelay(outcome.delay);
            if (CMStopRequested()) return false;
        }
        uint8_t reply[uart::kMaxReplyLength];
        const size_t len = request.write
                               ? uart::BuildWriteReply(request.sequence, reply)
                               : uart::BuildReadReply(request.sequence, outcome.data.data(), request.len, reply);
        if (!WriteAll(fd, uart::StuffFrame(reply, len))) controller.Note("reply could not be written to the pty");
        return true;
    }
};

PtyService service;
ModuleRegistration moduleRegistration(service);
TransportRegistration transportRegistration("pty", service);

}  // namespace
}  // namespace devsim
