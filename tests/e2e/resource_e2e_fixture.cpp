/*
 * Runs the simulator as a child process and connects the device objects to it, so that tests can
 * start a write and check its outcome. Devsim learns from the child's first output line where to
 * connect, and DeviceSide configures its link from that port or pty path, so Start must have
 * succeeded first. Notifications are appended to one mutex-guarded list, which the waiting calls
 * search by index. The free functions make test images, read result files and poll conditions.
 */
#include "resource_e2e_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "link/link_settings.h"

extern char** environ;

namespace rese2e {

namespace {
// Generous: the machines are shared and sanitizer builds start slowly.
constexpr std::chrono::seconds kReadyTimeout{20};
constexpr std::chrono::seconds kStopTimeout{10};
}  // namespace

bool Devsim::Start(const std::vector<std::string>& args, bool pty) {
#ifndef TARVEL_DEVSIM_PATH
    error_ = "tarvel-devsim is not built";
    return false;
#else
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return false;
    }
    std::vector<std::string> all{TARVEL_DEVSIM_PATH};
    if (pty) {
        all.push_back("--pty");
    } else {
        all.insert(all.end(), {"--port", "0"});
    }
    all.insert(all.end(), args.begin(), args.end());
    // These pointers refer into the strings of `all`, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const int rc = posix_spawn(&pid_, TARVEL_DEVSIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the write end closed, a child that exits early gives end of file,
    // and the loop below stops at once instead of running to the deadline.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        pid_ = -1;
        error_ = "cannot start tarvel-devsim";
        return false;
    }
    out_ = fds[0];
    const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{out_, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop check the deadline even when the child prints
        // nothing.
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(out_, &c, 1) <= 0) break;
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        const std::string prefix = "listening 127.0.0.1:";
        if (pty && line.rfind("/dev/", 0) == 0) {
            serialPath_ = line;
            return true;
        }
        if (line.rfind(prefix, 0) == 0) port_ = static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
        if (port_ != 0) return true;
        break;
    }
    error_ = "no ready line from tarvel-devsim (got '" + line + "')";
    Stop();
    return false;
#endif
}

// Can be called repeatedly: pid_ and out_ go back to -1, so the destructor does nothing more after
// an explicit stop.
void Devsim::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
        // With WNOHANG the call gives 0 while the child runs and its pid once reaped. After
        // SIGKILL the wait blocks, so no zombie is left.
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
}

bool DevsimHasPty() {
#ifndef TARVEL_DEVSIM_PATH
    return false;
#else
    const std::string command = std::string(TARVEL_DEVSIM_PATH) + " --help";
    FILE* help = popen(command.c_str(), "r");
    if (!help) return false;
    std::string text;
    char chunk[256];
    while (size_t n = fread(chunk, 1, sizeof chunk, help)) text.append(chunk, n);
    pclose(help);
    return text.find("--pty") != std::string::npos;
#endif
}

// A file that can't be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    // i * 11 alone repeats every 256 bytes; i >> 8 shifts each further run. With seed 3, byte 0 is
    // 3 and byte 256 is 4, so data misplaced by 256 bytes shows up.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 11 + (i >> 8));
    return bytes;
}

std::vector<uint8_t> Padded(std::vector<uint8_t> image) {
    // Rounds up to a multiple of 32: 2500 bytes become 2528, while 64 or 0 stay as they are.
    image.resize((image.size() + 31) / 32 * 32, 0xFF);
    return image;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so even a zero timeout gives it one try.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

DeviceSide::DeviceSide(const Devsim& sim, Reaction reaction) : onEvent(std::move(reaction)) {
    LinkSettings settings;
    settings.hidEnabled = false;
    settings.uartEnabled = !sim.SerialPath().empty();
    settings.serialPort = sim.SerialPath();
    settings.socketEnabled = sim.SerialPath().empty();
    settings.linkServicePort = sim.Port();
    turbine.SetDeviceLink(&base);
    turbine.SetListener(&CDeviceTurbine::OnDeviceEvent, &turbine);
    resource.SetDeviceLink(&base);
    resource.SetListener(&CDeviceResource::OnDeviceEvent, &resource);
    base.deviceGroupFilter = 0;
    base.SetGlobalListener(&DeviceSide::Listener, this);
    base.Configure(settings);
    // Comes last, because the threads may report as soon as they run and need the listeners and
    // settings in place.
    base.StartThreads();
}

DeviceSide::~DeviceSide() {
    // The window's order: the workers before the multiplexer they use.
    resource.Stop();
    turbine.Stop();
}

void DeviceSide::Listener(int32_t code, int32_t value, void* context) {
    auto* self = static_cast<DeviceSide*>(context);
    {
        std::lock_guard hold(self->mutex_);
        self->events_.emplace_back(code, value);
    }
    self->changed_.notify_all();
    // Called with the mutex released, so a reaction may itself use EventCount or WaitFor without
    // deadlock.
    if (self->onEvent) self->onEvent(*self, code, value);
}

bool DeviceSide::WaitOnline(uint16_t type, std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
            return type == CDeviceResource::kDeviceType ? resource.IsReady() == 1 : turbine.IsMonitorReady() == 1;
        },
        timeout);
}

// Events already recorded count too, so take `from` from EventCount before triggering the action;
// otherwise a quick notification could be missed. The earliest match wins.
int32_t DeviceSide::WaitFor(int32_t code, size_t from, std::chrono::milliseconds timeout) {
    std::unique_lock hold(mutex_);
    int32_t value = -1;
    changed_.wait_for(hold, timeout, [&] {
        for (size_t i = from; i < events_.size(); ++i) {
            if (events_[i].first == code) {
                value = events_[i].second;
                return true;
            }
        }
        return false;
    });
    return value;
}

size_t DeviceSide::EventCount() {
    std::lock_guard hold(mutex_);
    return events_.size();
}

}  // namespace rese2e
