/*
 * Starts the simulators and the command-line tool as child processes with posix_spawn and follows
 * them by polling: their output goes to files that are read again from the start, and waitpid
 * reaps without blocking. Child holds this mechanism; Devsim and Server build on it by waiting for
 * a ready line and taking the port or pty path from it. Both must be started before FlashRun is
 * called, since it needs their ports, and its result then goes to StartCli. The remaining helpers
 * pick or occupy loopback ports, read a simulator trace, compare flash contents and measure this
 * process through /proc.
 */
#include "e2e_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

std::string ReadText(const std::string& path) {
    // A file that is missing or cannot be opened reads as "", so pollers may look before the child
    // has created its output.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The port of a "listening 127.0.0.1:PORT" line, or 0.
uint16_t ListeningPort(const std::string& out) {
    const std::string prefix = "listening 127.0.0.1:";
    const size_t at = out.find(prefix);
    if (at == std::string::npos) return 0;
    const size_t end = out.find('\n', at);
    if (end == std::string::npos) return 0;
    return static_cast<uint16_t>(std::stoi(out.substr(at + prefix.size(), end - at - prefix.size())));
}

std::string BuildDir(int deviceType, const std::string& version) {
    return Server::DemoCatalogue() + "/type-" + std::to_string(deviceType) + "/hw-257/" + version;
}

// The value of `key` in the accounts file's first account line.
std::string AccountField(int field) {
#ifdef TARVEL_DEMO_ACCOUNTS
    std::istringstream in(ReadText(TARVEL_DEMO_ACCOUNTS));
    for (std::string line; std::getline(in, line);) {
        // Blank lines and # lines are passed over; the first other line decides, its first word
        // being field 0 and its second word the other field.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string account, password;
        words >> account >> password;
        return field == 0 ? account : password;
    }
#endif
    (void)field;
    return "";
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        // The clock is checked after `done` has failed, so the condition is tried at least once
        // even with a timeout of 0.
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

Child::~Child() {
    CloseStdin();
    // Running() reaps a child that has already ended, so SIGKILL goes only to a process whose pid
    // is still ours.
    if (pid_ > 0 && Running()) {
        kill(pid_, SIGKILL);
        Wait(10s);
    }
}

bool Child::Start(const std::string& dir, const std::string& tag, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env, bool stdinPipe) {
    outPath_ = dir + "/" + tag + ".out";
    errPath_ = dir + "/" + tag + ".err";
    std::vector<std::string> envAll;
    // An inherited entry is dropped when `env` sets the same name, as two entries of one name
    // would leave it open which the child sees. With "LANG=C" in `env`, an inherited "LANG=de_DE"
    // is left out.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& mine : env)
            if (mine.substr(0, mine.find('=')) == name) replaced = true;
        if (!replaced) envAll.push_back(entry);
    }
    envAll.insert(envAll.end(), env.begin(), env.end());
    std::vector<std::string> args = argv;
    std::vector<char*> cargs, cenv;
    // The pointers lead into the strings of `args` and `envAll`, so neither vector may change
    // between here and posix_spawn. Both arrays end with a null pointer, as exec requires.
    for (std::string& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    for (std::string& e : envAll) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int in[2] = {-1, -1};
    // Close-on-exec keeps the child from inheriting the write end. If it held that end itself, it
    // would not see the end of its input after CloseStdin.
    if (stdinPipe && pipe2(in, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The duplicate on descriptor 0 does not carry the close-on-exec flag, so it survives into the
    // program. Without a pipe, /dev/null gives an immediate end of input instead of the terminal
    // of the test run.
    if (stdinPipe) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // No PATH search is made, so argv[0] has to be a path. The error comes back as the return
    // value, not in errno.
    const int rc = posix_spawn(&pid_, cargs[0], &actions, nullptr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (stdinPipe) {
        // The child has its own copy of the read end; one kept here would hold the pipe open after
        // the child ended.
        close(in[0]);
        stdin_ = in[1];
    }
    // Clears the result of an earlier run, which would otherwise make Running() report the new
    // process as ended.
    status_ = -1;
    if (rc != 0) {
        // The pid is unspecified after a failed spawn. With -1, Running, Signal and Wait do
        // nothing, and waitpid is not called with a stray value.
        pid_ = -1;
        CloseStdin();
        return false;
    }
    return true;
}

bool Child::WriteStdin(const std::string& text) {
    if (stdin_ < 0) return false;
    size_t done = 0;
    // A pipe may take fewer bytes than offered, so the rest is sent in further writes.
    while (done < text.size()) {
        const ssize_t n = write(stdin_, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void Child::CloseStdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
}

// Besides answering, this collects the exit status, which can be done once per child. The status
// is kept in status_, and later calls return from it without asking for a pid that may belong to
// another process by then.
bool Child::Running() {
    if (pid_ <= 0) return false;
    if (status_ >= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    // An exit with 3 gives 3 and a death by SIGKILL (9) gives 137. Both are at least 0, which
    // leaves -1 to mean "not ended".
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

void Child::Signal(int signal) {
    if (Running()) kill(pid_, signal);
}

int Child::Wait(std::chrono::milliseconds timeout) {
    // A child that was not started gives -1 at once. A timeout also gives -1 and leaves the child
    // running, so the caller may wait again or send a signal.
    if (pid_ <= 0) return status_;
    WaitUntil([this] { return !Running(); }, timeout);
    return status_;
}

std::string Child::Out() const { return ReadText(outPath_); }
std::string Child::Err() const { return ReadText(errPath_); }

bool Child::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
    // Text printed before the call counts too, because both files are searched from their start.
    return WaitUntil([&] { return Out().find(text) != std::string::npos || Err().find(text) != std::string::npos; },
                     timeout);
}

int Child::StagePercent(const std::string& stage) const {
    std::istringstream in(Out());
    const std::string plain = stage + " ";
    const std::string json = "{\"type\":\"progress\",\"stage\":\"" + stage + "\",\"percent\":";
    int best = -1;
    // The last line may be half written. A text line without its '%' is ignored, and a cut JSON
    // number such as 4 of 45 is too low, so progress is not overstated.
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, plain.size(), plain) == 0 && line.find('%') != std::string::npos)
            best = std::max(best, std::atoi(line.c_str() + plain.size()));
        else if (line.compare(0, json.size(), json) == 0)
            best = std::max(best, std::atoi(line.c_str() + json.size()));
    }
    return best;
}

bool Child::WaitStagePercent(const std::string& stage, int percent, std::chrono::milliseconds timeout) {
    // The wait also ends when the child does, so the percent is read once more: a child that
    // stopped at 30 gives false for 45, while one that printed 45 just before exiting gives true.
    return WaitUntil([&] { return StagePercent(stage) >= percent || !Running(); }, timeout) &&
           StagePercent(stage) >= percent;
}

Devsim::~Devsim() { ReleasePty(); }

void Devsim::HoldPty() {
    // A pty already held is kept, so Stop may go on to Kill. O_NOCTTY keeps it from becoming the
    // controlling terminal of the test process.
    if (heldPty_ < 0 && !ptyPath_.empty())
        heldPty_ = open(ptyPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

void Devsim::ReleasePty() {
    if (heldPty_ >= 0) close(heldPty_);
    heldPty_ = -1;
}

bool Devsim::Start(const TempDir& dir, const std::vector<std::string>& args, uint16_t port) {
    ReleasePty();
#ifndef TARVEL_DEVSIM_PATH
    error_ = "tarvel-devsim is not built";
    return false;
#else
    std::vector<std::string> argv{TARVEL_DEVSIM_PATH, "--port", std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    const bool pty = std::find(args.begin(), args.end(), "--pty") != args.end();
    // The counter gives a restart its own output files, so the wait below cannot take the ready
    // line of the previous run for the new one.
    if (!child_.Start(dir.Root(), "devsim" + std::to_string(starts_++), argv)) {
        error_ = "cannot start tarvel-devsim";
        return false;
    }
    const bool ready = WaitUntil(
        [&] {
            const std::string out = child_.Out();
            // With --pty the first output line is the pty's path, so a finished line is enough;
            // over TCP the line must name a port.
            if (pty) return out.find('\n') != std::string::npos;
            return ListeningPort(out) != 0;
        },
        kReadyTimeout);
    // A ready line does not suffice: a simulator that has ended since then counts as a failed
    // start.
    if (!ready || !child_.Running()) {
        error_ = "no ready line from tarvel-devsim: " + child_.Out() + child_.Err();
        return false;
    }
    if (pty) ptyPath_ = child_.Out().substr(0, child_.Out().find('\n'));
    else port_ = ListeningPort(child_.Out());
    return true;
#endif
}

void Devsim::Kill() {
    // The pty has to be opened while the simulator still has its side open, so this comes before
    // the signal.
    HoldPty();
    child_.Signal(SIGKILL);
    child_.Wait(10s);
}

void Devsim::Stop() {
    HoldPty();
    child_.Signal(SIGTERM);
    // A negative result means it was still running after 10 s, and SIGKILL follows. Tests read the
    // flash file after this returns, when the simulator can no longer be writing it.
    if (child_.Wait(10s) < 0) Kill();
}

std::string Server::DemoCatalogue() {
#ifdef TARVEL_DEMO_CATALOGUE
    return TARVEL_DEMO_CATALOGUE;
#else
    return "";
#endif
}

bool Server::Start(const TempDir& dir, const std::vector<std::string>& extra, const std::string& catalogue) {
#if !defined(TARVEL_SERVER_PATH) || !defined(TARVEL_DEMO_ACCOUNTS)
    (void)dir, (void)extra, (void)catalogue;
    return false;
#else
    // port_ is 0 for the first start and keeps the reported port afterwards, so a server started
    // again after Kill returns to the port that a running tool still uses.
    std::vector<std::string> argv{TARVEL_SERVER_PATH, "--port", std::to_string(port_), "--catalogue", catalogue,
                                  "--accounts", TARVEL_DEMO_ACCOUNTS};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!child_.Start(dir.Root(), "server" + std::to_string(starts_++), argv)) return false;
    // An early exit ends the wait too; no port is found then, and the start fails without using up
    // the timeout.
    if (!WaitUntil([&] { return ListeningPort(child_.Out()) != 0 || !child_.Running(); }, kReadyTimeout)) return false;
    port_ = ListeningPort(child_.Out());
    return port_ != 0;
#endif
}

void Server::Kill() {
    child_.Signal(SIGKILL);
    child_.Wait(10s);
}

bool Server::SawLogin() const { return Log().find("login") != std::string::npos; }

std::string DemoAccount() { return AccountField(0); }
std::string DemoPassword() { return AccountField(1); }

uint16_t ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    // Binding to port 0 lets the kernel choose a free port, and getsockname tells which. The
    // socket does not listen, so a connect there is refused. The result is 0 if either call fails.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

DeadListener::DeadListener(bool blackHole) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The kernel completes handshakes up to the backlog without an accept, which is why 16 lets a
    // client connect. If a call fails, port_ stays 0.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, blackHole ? 0 : 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    port_ = ntohs(a.sin_port);
    if (!blackHole) return;
    // A backlog of 0 still takes one connection: a few fill it for sure.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a connect whose handshake is dropped would otherwise hold up the
        // constructor.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The descriptors stay open until the destructor; closing them earlier could let the
        // backlog accept a handshake again.
        fillers_.push_back(fd);
    }
    // Full once the first one's handshake is done; the kernel drops the
    // others' (and every later) handshake.
    pollfd first{fillers_.front(), POLLOUT, 0};
    poll(&first, 1, static_cast<int>(std::chrono::milliseconds(kReadyTimeout).count()));
}

bool DeadListener::HasPendingConnection(std::chrono::milliseconds timeout) const {
    pollfd p{listener_, POLLIN, 0};
    // A listening socket is readable when a finished connection waits for accept. Nothing accepts
    // it, so a later call can find the same one.
    return poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

DeadListener::~DeadListener() {
    for (int fd : fillers_) close(fd);
    if (listener_ >= 0) close(listener_);
}

CliRun FlashRun(const TempDir& dir, uint16_t serverPort, uint16_t linkPort, const std::string& version,
                const std::string& serial) {
    CliRun run;
    // FaultTest finds "--timeout" by name and replaces the value behind it, and one test removes
    // "--yes" to get the question, so both must stay separate entries.
    run.args = {"--cloud-host", "127.0.0.1", "--cloud-port", std::to_string(serverPort), "--account", DemoAccount(),
                "--link-port", std::to_string(linkPort), "--yes", "--timeout", "60"};
    if (!serial.empty()) run.args.insert(run.args.end(), {"--serial", serial});
    run.args.insert(run.args.end(), {"flash", version});
    // Settings, keyring and language of a user of its own.
    run.env = {"HOME=" + dir.Path("home"), "XDG_CONFIG_HOME=" + dir.Path("config"),
               "TARVEL_CLOUD_PASSWORD=" + DemoPassword(), "LANG=C", "LC_ALL=C", "LANGUAGE="};
    return run;
}

bool StartCli(Child& cli, const TempDir& dir, const CliRun& run, bool stdinPipe) {
#ifndef TARVEL_CLI_PATH
    (void)cli, (void)dir, (void)run, (void)stdinPipe;
    return false;
#else
    std::filesystem::create_directories(dir.Path("home"));
    std::vector<std::string> argv{TARVEL_CLI_PATH};
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    // Shared by the runs of the whole test process, so two runs in one folder do not overwrite
    // each other's output.
    static int runs = 0;
    return cli.Start(dir.Root(), "cli" + std::to_string(runs++), argv, run.env, stdinPipe);
#endif
}

std::vector<bool> TraceIdentifies(const std::string& tracePath) {
    std::istringstream in(ReadText(tracePath));
    std::vector<bool> answered;
    // A line counts if it holds both " W " and "[04 FB] -> ". One ending in "[04 FB] -> ack" adds
    // true; another result after the arrow adds false.
    for (std::string line; std::getline(in, line);)
        if (line.find(" W ") != std::string::npos && line.find("[04 FB] -> ") != std::string::npos)
            answered.push_back(line.find("-> ack") != std::string::npos);
    return answered;
}

bool TraceShowsAnnounced(const std::string& tracePath) {
    const std::string t = ReadText(tracePath);
    const size_t uid = t.find("[05 FA] -> ack");
    // The search begins at the identifier read, so identify commands before it do not count.
    return uid != std::string::npos && t.find("[04 FB]", uid) != std::string::npos;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    // A missing file gives an empty vector, which tests take to mean that nothing was written.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> DemoFirmware(int deviceType, const std::string& version) {
    return ReadFile(BuildDir(deviceType, version) + "/firmware.bin");
}

std::vector<uint8_t> DemoResource(int deviceType, const std::string& version) {
    return ReadFile(BuildDir(deviceType, version) + "/resource.bin");
}

std::string CompareFlash(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& image) {
    // Checked first, because a missing image file reads as empty and would match a fully erased
    // flash.
    if (image.empty()) return "no image";
    if (flash.size() < image.size())
        return "flash holds " + std::to_string(flash.size()) + " bytes, image " + std::to_string(image.size());
    // For an image of 3 bytes and a flash of 5, bytes 0 to 2 must be equal and bytes 3 and 4 must
    // be 0xFF.
    for (size_t i = 0; i < image.size(); ++i)
        if (flash[i] != image[i]) return "first difference at byte " + std::to_string(i);
    for (size_t i = image.size(); i < flash.size(); ++i)
        if (flash[i] != 0xFF) return "byte " + std::to_string(i) + " after the image is not erased";
    return "";
}

size_t ThreadCount() {
    size_t n = 0;
    // The folder has one entry per thread besides "." and "..". The result is 0 if it cannot be
    // opened.
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

size_t OpenFds() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n > 0 ? n - 1 : 0;  // less the one this listing holds
}

size_t ResidentKiB() {
    std::istringstream in(ReadText("/proc/self/status"));
    // The number starts after the six characters of "VmRSS:"; stoul skips the blanks and stops at
    // the unit, so "VmRSS:  5120 kB" gives 5120.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

void ServerE2E::SetUp() {
#if !defined(TARVEL_CLI_PATH) || !defined(TARVEL_DEVSIM_PATH) || !defined(TARVEL_SERVER_PATH)
    // The skip returns from SetUp, so no server is started and the test body does not run.
    GTEST_SKIP() << "the simulators or tarvel-cli are not built";
#endif
    // A fatal failure here also keeps the test body from running, so tests can rely on a valid
    // server port.
    ASSERT_TRUE(server_.Start(dir_));
}

}  // namespace e2e
