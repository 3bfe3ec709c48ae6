// Helpers of the end-to-end runs of tarvel-cli against tarvel-devsim and
// tarvel-server: child processes whose output goes to files in a scratch
// folder (so a test reads it at any time without a reader thread), the two
// simulators on free ports, and the command line of one firmware change.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir_fixture.h"

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous bounds: the machines are shared and sanitizer builds are slow.
constexpr auto kReadyTimeout = 20s;
constexpr auto kChangeTimeout = 90s;

// Polls `done` every 10 ms; false when it did not hold within `timeout`.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// A fresh folder under the build tree, removed with its files.
class TempDir : public testutil::TempDir {
public:
    TempDir() : testutil::TempDir(TARVEL_BINARY_DIR, "e2e_") {}
};

// A child process with its standard output and error in files. Killed
// (SIGKILL) and reaped on destruction if still running.
class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // `env` entries ("NAME=value") replace or add to this process's
    // environment. With `stdinPipe` the child's standard input is a pipe that
    // stays open until CloseStdin (so a question waits for its answer).
    bool Start(const std::string& dir, const std::string& tag, const std::vector<std::string>& argv,
               const std::vector<std::string>& env = {}, bool stdinPipe = false);
    pid_t Pid() const { return pid_; }
    bool Running();
    void Signal(int signal);
    // The exit status, 128 + the signal for a killed child, or -1 if it is
    // still running after `timeout`.
    int Wait(std::chrono::milliseconds timeout);
    void CloseStdin();
    // Writes to the standard input pipe (the answer to a question).
    bool WriteStdin(const std::string& text);

    std::string Out() const;
    std::string Err() const;
    // Waits until standard output (or error) holds `text`.
    bool WaitFor(const std::string& text, std::chrono::milliseconds timeout);
    // The highest percent of `stage` ("firmware" or "resource") shown so
    // far: from the progress lines ("firmware 40% (...)", one a tenth) or,
    // with --json, the progress objects (one per percent reached). -1: none yet.
    int StagePercent(const std::string& stage) const;
    // Waits until the stage has reached `percent` (false when the program
    // ended first).
    bool WaitStagePercent(const std::string& stage, int percent, std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int status_ = -1;
    int stdin_ = -1;
    std::string outPath_, errPath_;
};

// tarvel-devsim on the TCP link service (or, with "--pty" among the args,
// on a pty whose path PtyPath names).
class Devsim {
public:
    Devsim() = default;
    Devsim(const Devsim&) = delete;
    Devsim& operator=(const Devsim&) = delete;
    ~Devsim();
    // `port` 0 picks a free one; a restart passes the previous port.
    bool Start(const TempDir& dir, const std::vector<std::string>& args, uint16_t port = 0);
    // Kills the service (SIGKILL: no goodbye on the link) and waits for it.
    // A pty it served stays taken until the next Start: its number is not
    // given to another test's new pty, which a tool still retrying the old
    // path would otherwise open and take for this controller's.
    void Kill();
    // SIGTERM; waits for the end.
    void Stop();
    uint16_t Port() const { return port_; }
    const std::string& PtyPath() const { return ptyPath_; }
    const std::string& Error() const { return error_; }
    Child& Process() { return child_; }

private:
    Child child_;
    uint16_t port_ = 0;
    std::string ptyPath_;
    std::string error_;
    int starts_ = 0;
    int heldPty_ = -1;
    void HoldPty();
    void ReleasePty();
};

// tarvel-server with the demo catalogue (or another) and the demo accounts.
class Server {
public:
    bool Start(const TempDir& dir, const std::vector<std::string>& extra = {},
               const std::string& catalogue = DemoCatalogue());
    void Kill();
    uint16_t Port() const { return port_; }
    // The service's log (standard error): one line per connection and login.
    std::string Log() const { return child_.Err(); }
    bool SawLogin() const;
    static std::string DemoCatalogue();
    Child& Process() { return child_; }

private:
    Child child_;
    uint16_t port_ = 0;
    int starts_ = 0;
};

// The demo account's name and password, from the generated accounts file.
std::string DemoAccount();
std::string DemoPassword();

// A TCP port on 127.0.0.1 that nothing listens on (a free one, closed again).
uint16_t ClosedPort();

// A listener on 127.0.0.1 that never accepts. With `blackHole` its backlog
// is filled first, so a further connect gets no answer at all (the kernel
// drops the handshake); without, connects complete and what is sent there is
// never answered.
class DeadListener {
public:
    explicit DeadListener(bool blackHole);
    ~DeadListener();
    DeadListener(const DeadListener&) = delete;
    DeadListener& operator=(const DeadListener&) = delete;
    uint16_t Port() const { return port_; }
    // Without `blackHole`: whether a connection (the tool's) waits in its
    // backlog, waiting up to `timeout` for one.
    bool HasPendingConnection(std::chrono::milliseconds timeout) const;

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::vector<int> fillers_;
};

// One tarvel-cli run.
struct CliRun {
    std::vector<std::string> args;  // after the connection options
    std::vector<std::string> env;
};

// The arguments and environment of `tarvel-cli flash VERSION` against these
// simulators, with settings and keyring in the scratch folder. A `serial`
// path replaces the TCP link by the serial one.
CliRun FlashRun(const TempDir& dir, uint16_t serverPort, uint16_t linkPort, const std::string& version,
                const std::string& serial = "");
bool StartCli(Child& cli, const TempDir& dir, const CliRun& run, bool stdinPipe = false);

std::vector<uint8_t> ReadFile(const std::string& path);

// What a tarvel-devsim trace (--trace FILE) shows of the tool's polling: for
// every identify command (04 FB) in order, whether the controller answered.
std::vector<bool> TraceIdentifies(const std::string& tracePath);
// Whether it shows the controller announced: its identifier read (05 FA),
// then an identify, which the poll thread sends only after the
// announcement has been delivered.
bool TraceShowsAnnounced(const std::string& tracePath);
// The firmware image of a demo build (hardware 257, what the simulator
// reports by default).
std::vector<uint8_t> DemoFirmware(int deviceType, const std::string& version);
std::vector<uint8_t> DemoResource(int deviceType, const std::string& version);
// "" when `flash` holds `image` followed only by erased bytes (0xFF: the
// loader pads the last block), else what differs.
std::string CompareFlash(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& image);

// Threads of this process (/proc/self/task) and its open descriptors.
size_t ThreadCount();
size_t OpenFds();
// Resident memory of this process in KiB.
size_t ResidentKiB();

// A test of tarvel-cli against a tarvel-server of its own (started in
// SetUp, in the test's scratch folder) and the controllers it starts;
// skipped where the programs are not built.
class ServerE2E : public ::testing::Test {
protected:
    void SetUp() override;
    TempDir dir_;
    Server server_;
};

}  // namespace e2e
