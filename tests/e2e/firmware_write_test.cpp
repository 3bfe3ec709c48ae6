// Firmware writes over the socket link and the serial link (on a pty)
// against tarvel-devsim: the poll thread finds the controller, runs the
// write, and the simulated flash ends up holding exactly the image. Injected faults end the write with the
// failure notification in bounded time, leave the controller in its boot
// loader, and the next request writes it from there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "link/device_base.h"
#include "link/link_settings.h"
#include "support/temp_dir_fixture.h"

extern char** environ;

// Helpers: the simulator process, a scratch folder, the event log.
namespace fwe2e {


// A tarvel-devsim child process; stopped (SIGTERM, then waited for) on
// destruction.
class DevsimProcess {
public:
    DevsimProcess() = default;
    ~DevsimProcess() { Stop(); }
    DevsimProcess(const DevsimProcess&) = delete;
    DevsimProcess& operator=(const DevsimProcess&) = delete;

    // Starts it with args and waits up to `timeout` for the first line it
    // prints (its ready line). false with *error on failure.
    bool Start(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds timeout,
               std::string* error);
    const std::string& ReadyLine() const { return readyLine_; }
    // The port of a "listening 127.0.0.1:PORT" ready line, 0 if none.
    uint16_t ListeningPort() const;
    void Stop();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string readyLine_;
};

// A fresh directory under the system's temporary folder, removed with its files.
using testutil::TempDir;

// Whether `program --help` lists the option (a transport not built yet).
bool DevsimHasOption(const std::string& program, const std::string& option);
std::vector<uint8_t> ReadFile(const std::string& path);
// Checks `condition` every 10 ms until it holds or `timeout` passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
// Distinct bytes, so that a shifted or repeated block shows.
std::vector<uint8_t> Pattern(size_t n);

struct Event {
    int32_t code;
    int32_t value;
    bool operator==(const Event&) const = default;
};

// Records the multiplexer's notifications and lets the test wait for them.
class EventLog {
public:
    static void Listener(int32_t code, int32_t value, void* context);
    void Clear();
    std::vector<Event> Events() const;
    // Waits until an event with this code is recorded at or after index
    // `from` of Events(); true with *value set, false after the time-out.
    bool WaitFor(int32_t code, size_t from, std::chrono::milliseconds timeout, int32_t* value);
    size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};




bool DevsimProcess::Start(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout, std::string* error) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<std::string> argv0 = {program};
    argv0.insert(argv0.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv0) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    out_ = pipeFds[0];
    if (rc != 0) {
        pid_ = -1;
        *error = "cannot start " + program + ": " + std::strerror(rc);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            *error = "no ready line from " + program;
            return false;
        }
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[256];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            *error = program + " ended before it was ready";
            return false;
        }
        line.append(chunk, static_cast<size_t>(n));
    }
    readyLine_ = line.substr(0, line.find('\n'));
    return true;
}

uint16_t DevsimProcess::ListeningPort() const {
    const auto colon = readyLine_.rfind(':');
    if (readyLine_.rfind("listening ", 0) != 0 || colon == std::string::npos) return 0;
    return static_cast<uint16_t>(std::strtoul(readyLine_.c_str() + colon + 1, nullptr, 10));
}

void DevsimProcess::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
}

bool DevsimHasOption(const std::string& program, const std::string& option) {
    const std::string command = "'" + program + "' --help 2>/dev/null";
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    std::string text;
    char chunk[512];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) text.append(chunk, n);
    pclose(p);
    return text.find("  " + option + " ") != std::string::npos;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5 + (i >> 8));
    return bytes;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void EventLog::Listener(int32_t code, int32_t value, void* context) {
    auto* self = static_cast<EventLog*>(context);
    {
        std::lock_guard hold(self->mutex_);
        self->events_.push_back({code, value});
    }
    self->changed_.notify_all();
}

void EventLog::Clear() {
    std::lock_guard hold(mutex_);
    events_.clear();
}

std::vector<Event> EventLog::Events() const {
    std::lock_guard hold(mutex_);
    return events_;
}

size_t EventLog::Size() const {
    std::lock_guard hold(mutex_);
    return events_.size();
}

bool EventLog::WaitFor(int32_t code, size_t from, std::chrono::milliseconds timeout, int32_t* value) {
    std::unique_lock hold(mutex_);
    const auto found = [&] {
        for (size_t i = from; i < events_.size(); ++i)
            if (events_[i].code == code) {
                *value = events_[i].value;
                return true;
            }
        return false;
    };
    return changed_.wait_for(hold, timeout, found);
}

}  // namespace fwe2e

namespace {

using namespace std::chrono_literals;
using fwe2e::Event;

// Generous: a loaded machine may be slow; a hang still shows.
constexpr auto kStartLimit = 15s;
constexpr auto kWriteLimit = 90s;

enum class Transport { kSocket, kPty };

class FirmwareWriteTest : public ::testing::Test {
protected:
    void Launch(Transport transport, std::vector<std::string> args) {
#ifndef TARVEL_DEVSIM_PATH
        GTEST_SKIP() << "tarvel-devsim is not built";
#else
        if (transport == Transport::kPty && !fwe2e::DevsimHasOption(TARVEL_DEVSIM_PATH, "--pty"))
            GTEST_SKIP() << "tarvel-devsim has no pty transport";
        flashPath = dir.Path("flash.bin");
        args.insert(args.begin(), {"--type", "2", "--flash-out", flashPath});
        if (transport == Transport::kSocket) args.insert(args.begin(), {"--port", "0"});
        if (transport == Transport::kPty) args.insert(args.begin(), "--pty");
        std::string error;
        ASSERT_TRUE(sim.Start(TARVEL_DEVSIM_PATH, args, kStartLimit, &error)) << error;

        LinkSettings settings;
        settings.hidEnabled = false;
        if (transport == Transport::kSocket) {
            settings.uartEnabled = false;
            settings.linkServicePort = sim.ListeningPort();
            ASSERT_NE(settings.linkServicePort, 0) << sim.ReadyLine();
        } else {
            settings.socketEnabled = false;
            settings.serialPort = sim.ReadyLine();
            ASSERT_EQ(settings.serialPort.rfind("/dev/", 0), 0u) << sim.ReadyLine();
        }
        base = std::make_unique<CDeviceBase>();
        base->Configure(settings);
        base->deviceGroupFilter = 0;
        base->SetGlobalListener(&fwe2e::EventLog::Listener, &log);
        base->StartThreads();
        ASSERT_TRUE(fwe2e::WaitUntil([&] { return base->deviceOnline == 1; }, kStartLimit)) << "device not found";
#endif
    }

    // Hands the image over and waits for the end of the write: its result,
    // -1 when it did not end in time, -2 when the request was refused.
    int Write(const std::vector<uint8_t>& image) {
        writeFrom = log.Size();
        if (!base->RequestFirmwareWrite(static_cast<uint32_t>(image.size()), image.data())) return -2;
        int32_t result = -1;
        if (!log.WaitFor(NotifyWriteEnd, writeFrom, kWriteLimit, &result)) return -1;
        return result;
    }

    // Events of the last write, from its begin to its end.
    std::vector<Event> LastWrite() const {
        const auto all = log.Events();
        return std::vector<Event>(all.begin() + static_cast<long>(writeFrom), all.end());
    }

    // Whether the last write sent the enter command: entering raises
    // "device online" before the first block.
    bool LastWriteEntered() const {
        for (const Event& e : LastWrite()) {
            if (e.code == NotifyWriteProgress || e.code == NotifyWriteEnd) return false;
            if (e.code == NotifyDeviceOnline) return true;
        }
        return false;
    }

    void ExpectFlashHolds(const std::vector<uint8_t>& image) {
        // Written when the loader is left; until then the file is the old one.
        std::vector<uint8_t> flash;
        ASSERT_TRUE(fwe2e::WaitUntil(
            [&] {
                flash = fwe2e::ReadFile(flashPath);
                return flash.size() >= image.size();
            },
            5s))
            << "flash holds " << flash.size() << " bytes";
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "flash differs from the image";
        // Past the image only erased flash: the filler of the last block.
        EXPECT_LT(flash.size() - image.size(), 32u);
        for (size_t i = image.size(); i < flash.size(); ++i) EXPECT_EQ(flash[i], 0xFF) << "at " << i;
    }

    fwe2e::TempDir dir;
    fwe2e::DevsimProcess sim;
    fwe2e::EventLog log;
    std::unique_ptr<CDeviceBase> base;  // stopped before the simulator
    std::string flashPath;
    size_t writeFrom = 0;
};

struct Case {
    const char* name;
    std::vector<std::string> args;
    size_t imageSize;
    bool leavesBus = false;  // the fault takes the controller off the bus for a while
    // A fault counted in unanswered transactions: the serial link sends each
    // transaction twice before it fails, so the count doubles on the pty.
    const char* refusals = nullptr;
    uint32_t refused = 0;
};

void PrintTo(const Case& row, std::ostream* os) { *os << row.name; }
void PrintTo(Transport transport, std::ostream* os) { *os << (transport == Transport::kSocket ? "socket" : "pty"); }

// The simulator's arguments for a row on a transport.
std::vector<std::string> Args(Transport transport, const Case& row) {
    std::vector<std::string> args = row.args;
    if (row.refusals) {
        const uint32_t attempts = transport == Transport::kPty ? 2 : 1;
        args.insert(args.end(), {row.refusals, std::to_string(row.refused * attempts)});
    }
    return args;
}

using Param = std::tuple<Transport, Case>;

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(std::get<0>(info.param) == Transport::kSocket ? "socket_" : "pty_") +
           std::get<1>(info.param).name;
}

const auto kTransports = ::testing::Values(Transport::kSocket, Transport::kPty);

class FirmwareWrites : public FirmwareWriteTest, public ::testing::WithParamInterface<Param> {};

TEST_P(FirmwareWrites, FlashHoldsExactlyTheImage) {
    const auto& [transport, row] = GetParam();
    Launch(transport, Args(transport, row));
    if (IsSkipped() || HasFatalFailure()) return;
    const auto image = fwe2e::Pattern(row.imageSize);
    ASSERT_EQ(Write(image), 1);
    ExpectFlashHolds(image);
    EXPECT_TRUE(LastWriteEntered());
    EXPECT_TRUE(fwe2e::WaitUntil([&] { return base->inBootLoader == 0; }, 5s)) << "still in the boot loader";
    const auto events = LastWrite();
    EXPECT_EQ(events.front(), (Event{NotifyWriteBegin, 0}));
    int32_t last = 0;
    for (const Event& e : events)
        if (e.code == NotifyWriteProgress) last = e.value;
    EXPECT_GE(last, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, FirmwareWrites,
    ::testing::Combine(
        kTransports,
        ::testing::Values(
            Case{"simple", {"--loader-scheme", "simple"}, 5000},
            Case{"simple_with_block_delay", {"--loader-scheme", "simple", "--loader-block-delay", "1"}, 1000},
            Case{"simple_long_erase_probed",
                 {"--loader-scheme", "simple", "--loader-erase-wait", "255", "--loader-erase-ms", "3500"},
                 700},
            Case{"paged", {"--loader-scheme", "paged"}, 5000},
            Case{"paged_small_geometry",
                 {"--loader-scheme", "paged", "--loader-page-blocks", "3", "--loader-block-size", "7"},
                 999},
            Case{"paged_full_page",
                 {"--loader-scheme", "paged", "--loader-page-blocks", "32", "--loader-block-size", "30"},
                 4000},
            Case{"paged_missing_blocks", {"--loader-scheme", "paged", "--loader-missing-blocks", "0x5"}, 2000},
            Case{"marker_version_2_is_simple", {"--loader-scheme", "simple", "--loader-info", "AB020410"}, 777})),
    ParamName);

class FirmwareFaults : public FirmwareWriteTest, public ::testing::WithParamInterface<Param> {};

TEST_P(FirmwareFaults, WriteFailsThenTheRetryNeedsNoEnter) {
    const auto& [transport, row] = GetParam();
    Launch(transport, Args(transport, row));
    if (IsSkipped() || HasFatalFailure()) return;
    const auto image = fwe2e::Pattern(row.imageSize);
    ASSERT_EQ(Write(image), 0);
    EXPECT_TRUE(LastWriteEntered());
    const size_t afterEnd = log.Size();
    if (row.leavesBus) {
        // The poll thread counts the silent controller as lost (a request
        // made before that would be dropped with it) and finds it again.
        int32_t online = 1;
        ASSERT_TRUE(log.WaitFor(NotifyDeviceOnline, afterEnd, kStartLimit, &online));
        EXPECT_EQ(online, 0);
    }
    // The controller stays in its boot loader.
    ASSERT_TRUE(fwe2e::WaitUntil([&] { return base->deviceOnline == 1 && base->inBootLoader == 1; }, kStartLimit));

    ASSERT_EQ(Write(image), 1);
    EXPECT_FALSE(LastWriteEntered());
    ExpectFlashHolds(image);
}

INSTANTIATE_TEST_SUITE_P(
    Injected, FirmwareFaults,
    ::testing::Combine(
        kTransports,
        ::testing::Values(
            // Five tries per key and per block: all refused.
            Case{"erase_key_refused", {"--loader-scheme", "simple"}, 3000, false, "--loader-refuse-erase", 5},
            Case{"simple_blocks_refused", {"--loader-scheme", "simple"}, 3000, false, "--loader-refuse-blocks", 5},
            Case{"paged_blocks_refused", {"--loader-scheme", "paged"}, 3000, false, "--loader-refuse-blocks", 5},
            Case{"header_echo_corrupt", {"--loader-scheme", "paged", "--loader-corrupt-echo", "10"}, 3000},
            // Busy for 5 s, against the tool's bound of 3 s from the first
            // busy status: the tool gives up with 2 s to spare however late
            // it reads, and the retry, which begins after that, finds the
            // page busy for 2 s at most, within its own bound.
            Case{"page_stays_busy", {"--loader-scheme", "paged", "--loader-stay-busy-ms", "5000"}, 3000},
            Case{"block_keeps_missing",
                 {"--loader-scheme", "paged", "--loader-missing-blocks", "0x2", "--loader-missing-always",
                  "--loader-missing-times", "11"},
                 3000},
            // Off the bus long enough to be counted as lost on either link.
            Case{"simple_off_the_bus",
                 {"--loader-scheme", "simple", "--loader-off-bus-after-blocks", "20", "--loader-off-bus-ms", "6000"},
                 3000, true},
            Case{"paged_off_the_bus",
                 {"--loader-scheme", "paged", "--loader-off-bus-after-blocks", "20", "--loader-off-bus-ms", "6000"},
                 3000, true})),
    ParamName);

}  // namespace
