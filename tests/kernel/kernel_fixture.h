// Helpers of the cases that run on a real Linux kernel, inside the virtual
// machine of make test-kernel (scripts/kernel-test.sh): tarvel-devsim as a
// USB HID adapter of that kernel (uhid), QEMU's monitor as the guest
// reaches it, the serial controller that the script runs on the host end
// of QEMU's usb-serial, and tarvel-cli runs to their end. The processes,
// scratch folders and simulators are the end-to-end runs' own
// (tests/e2e/e2e_fixture.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace kernelcase {

using namespace std::chrono_literals;
using nlohmann::json;

// A change through an emulated machine takes longer than on the host.
constexpr auto kRunTimeout = 120s;

// One tarvel-cli run to its end.
struct CliOutcome {
    int status = -1;
    std::string out, err;
    // Standard output as one JSON document (null when it is none).
    json Json() const;
};

// The settings, keyring and language of a user of the scratch folder's own,
// with the firmware service at `serverPort` and no link service (only the
// HID and serial links), then `args`.
e2e::CliRun CliArgs(const e2e::TempDir& dir, uint16_t serverPort, const std::vector<std::string>& args);
// Runs it; `prefix` goes before the program (setpriv for another user).
CliOutcome RunCli(const e2e::TempDir& dir, const e2e::CliRun& run, const std::vector<std::string>& prefix = {});
// The flash run of `version` (--yes), confirmed, to its end.
CliOutcome FlashVersion(const e2e::TempDir& dir, uint16_t serverPort, const std::string& version,
                        const std::vector<std::string>& extra = {});

// How many times `text` occurs in `in`.
int Occurrences(const std::string& in, const std::string& text);

// tarvel-devsim as a Vexilo adapter of this kernel (tarvel-devsim --uhid),
// its flash, resource store and transcript in the scratch folder.
class UhidAdapter {
public:
    // Starts it with `args` and waits for its hidraw node.
    bool Start(const e2e::TempDir& dir, const std::string& name, const std::vector<std::string>& args);
    // The node of the current plug-in ("" while unplugged).
    const std::string& Node() const { return node_; }
    // UHID_DESTROY (SIGUSR1): waits until it says so and the node is gone.
    bool Unplug();
    // UHID_CREATE2 again (SIGUSR2): waits for the new node.
    bool Replug();
    // Ends it (SIGTERM); its flash and resource files are then complete.
    void Stop();
    const std::string& Error() const { return error_; }
    std::string Trace() const;
    // For each plug-in so far that the tool found: how long after it the
    // first report request came, in milliseconds (from the transcript).
    std::vector<int> FoundAfterMs() const;
    std::string FlashPath() const { return base_ + ".flash"; }
    std::string ResourcePath() const { return base_ + ".resource"; }
    e2e::Child& Process() { return child_; }

private:
    bool WaitForPlugIn();

    e2e::Child child_;
    std::string base_;
    std::string node_;
    int plugIns_ = 0;
    int unplugs_ = 0;
    std::string error_;
};

// QEMU's monitor (QMP) through the guest's virtio port that the script
// connects to it. One session for the whole program: QEMU keeps it when
// the port is closed.
class QemuMonitor {
public:
    static QemuMonitor& Get();
    // One command; true when QEMU returned, with the answer in *answer.
    bool Execute(const std::string& command, const json& arguments, std::string* answer);

private:
    bool Open(std::string* error);
    bool ReadAnswer(const std::string& id, std::string* answer);
    int fd_ = -1;
    std::string pending_;
    int nextId_ = 0;
};

// The serial side: the controller on the host's end of QEMU's usb-serial
// and the node the guest's ftdi_sio gives it.
std::string SerialFlashPath();
constexpr const char* kSerialNode = "/dev/ttyUSB0";
// device_del and device_add of QEMU's usb-serial through the monitor.
bool UnplugSerialChip(std::string* answer);
bool PlugSerialChip(std::string* answer);

// The rate the tty's driver reports (TCGETS2, c_ospeed), 0 when unreadable
// (tty_rate.cpp: the kernel's termios2 clashes with the C library's).
uint32_t TtyOutputRate(const std::string& node);

// The newest build of each simulated device type, as the fault matrix.
std::string VersionFor(int type);

}  // namespace kernelcase
