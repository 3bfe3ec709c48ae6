// Helpers of the end-to-end resource write tests: tarvel-devsim as a child
// process, a scratch folder, and the tool's device side (multiplexer, both
// workers) wired to the simulator's TCP link service the way the main
// window wires it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_resource.h"
#include "device/device_turbine.h"
#include "link/device_base.h"
#include "support/temp_dir_fixture.h"

namespace rese2e {

// A tarvel-devsim child process; SIGTERM and waited for on destruction.
class Devsim {
public:
    Devsim() = default;
    ~Devsim() { Stop(); }
    Devsim(const Devsim&) = delete;
    Devsim& operator=(const Devsim&) = delete;

    // Starts the TCP link service on a free port (or, with pty, the serial
    // link on a pty) with the extra args and waits for its ready line.
    // false with Error() otherwise.
    bool Start(const std::vector<std::string>& args, bool pty = false);
    uint16_t Port() const { return port_; }
    // The pty's path when serving the serial link.
    const std::string& SerialPath() const { return serialPath_; }
    const std::string& Error() const { return error_; }
    void Stop();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
    std::string serialPath_;
    std::string error_;
};

// Whether this tarvel-devsim can serve the serial link on a pty.
bool DevsimHasPty();

// A fresh folder under the build tree, removed with its files.
class TempDir : public testutil::TempDir {
public:
    TempDir() : testutil::TempDir(TARVEL_BINARY_DIR, "resource_e2e_") {}
};

std::vector<uint8_t> ReadFile(const std::string& path);
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 3);
// The image as the device keeps it: padded with 0xFF to whole blocks.
std::vector<uint8_t> Padded(std::vector<uint8_t> image);
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// The multiplexer on the simulator's link (no other link), both workers
// wired as the main window wires them; `onEvent` sees every notification
// after it is recorded (the window's reactions, where a test needs them).
class DeviceSide {
    // Declared first: the multiplexer's threads report here until it is gone.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<int32_t, int32_t>> events_;

public:
    using Reaction = std::function<void(DeviceSide& side, int32_t code, int32_t value)>;
    // The multiplexer on the simulator's TCP port, or on its pty when the
    // simulator serves the serial link.
    explicit DeviceSide(const Devsim& sim, Reaction onEvent = {});
    ~DeviceSide();

    // Waits until the device of this type is online and its worker ready.
    bool WaitOnline(uint16_t type, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits for the next event with this code from index `from` on; its value or -1.
    int32_t WaitFor(int32_t code, size_t from, std::chrono::milliseconds timeout);
    size_t EventCount();

    const Reaction onEvent;
    CDeviceBase base;
    CDeviceTurbine turbine;
    CDeviceResource resource;

private:
    static void Listener(int32_t code, int32_t value, void* context);
};

}  // namespace rese2e
