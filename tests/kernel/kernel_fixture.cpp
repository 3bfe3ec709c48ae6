/*
 * Drives the processes and the virtual hardware that the kernel cases work on. The command-line
 * tool runs as a child process to its end, while the simulated adapter stays up and is steered by
 * signals. Lines the simulator prints confirm each plug-in and unplug, and running counts tell a
 * new line from those already seen. Commands to QEMU go out as JSON lines over a virtio port, and
 * the answer is picked out by its id. Start an adapter first, then let unplug and replug take
 * turns.
 */
#include "kernel_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kernelcase {

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so callers cannot tell it from an empty file.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An unset variable becomes empty text, because a std::string must not be built from a null
// pointer.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The lines of `text` that start with `prefix`, without it.
std::vector<std::string> LinesAfter(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    // A search backwards from position 0 can match at the line's start alone. With the prefix
    // "hidraw ", the line "hidraw /dev/hidraw2" would give "/dev/hidraw2".
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    return found;
}

// The node of the virtio port named `name` (/sys/class/virtio-ports/*/name).
std::string VirtioPort(const std::string& name) {
    std::error_code ec;
    // The error_code forms keep a missing directory from throwing; the loop then ends and the
    // result is empty.
    for (fs::directory_iterator it("/sys/class/virtio-ports", ec), end; !ec && it != end; it.increment(ec)) {
        std::string text = ReadText((it->path() / "name").string());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
        if (text == name) return "/dev/" + it->path().filename().string();
    }
    return "";
}

}  // namespace

// With exceptions turned off, text that does not parse gives a discarded value: is_discarded() is
// true for it, is_null() is not.
json CliOutcome::Json() const { return json::parse(out, nullptr, false); }

e2e::CliRun CliArgs(const e2e::TempDir& dir, uint16_t serverPort, const std::vector<std::string>& args) {
    // The end-to-end runs' user (settings, keyring, language), with these
    // cases' own arguments.
    e2e::CliRun run = e2e::FlashRun(dir, serverPort, e2e::ClosedPort(), "");
    // Replaces the argument list of the end-to-end run but keeps its environment. A server port of
    // 0 stands for no firmware service, so a closed port takes its place. The case's own arguments
    // follow, since they may end in a subcommand such as flash.
    run.args = {"--cloud-host", "127.0.0.1", "--cloud-port", std::to_string(serverPort ? serverPort : e2e::ClosedPort()),
                "--account", e2e::DemoAccount(), "--link-port", std::to_string(e2e::ClosedPort())};
    run.args.insert(run.args.end(), args.begin(), args.end());
    return run;
}

// A program that cannot be started gives the default outcome, status -1 with both texts empty.
CliOutcome RunCli(const e2e::TempDir& dir, const e2e::CliRun& run, const std::vector<std::string>& prefix) {
    CliOutcome outcome;
    fs::create_directories(dir.Path("home"));
    std::vector<std::string> argv = prefix;
    argv.push_back(TARVEL_CLI_PATH);
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    // Numbers the runs across the whole program (cli0, cli1 and so on), so that several runs in
    // one scratch folder do not share a name.
    static int runs = 0;
    e2e::Child cli;
    if (!cli.Start(dir.Root(), "cli" + std::to_string(runs++), argv, run.env)) return outcome;
    outcome.status = cli.Wait(kRunTimeout);
    // The output is still collected after the kill, so that a failing case can show how far the
    // tool got.
    if (outcome.status < 0) cli.Signal(SIGKILL);
    outcome.out = cli.Out();
    outcome.err = cli.Err();
    return outcome;
}

CliOutcome FlashVersion(const e2e::TempDir& dir, uint16_t serverPort, const std::string& version,
                        const std::vector<std::string>& extra) {
    std::vector<std::string> args = extra;
    // Extra options go before the subcommand: {"--json"} and "2.0.1" become --json --yes --timeout
    // 60 flash 2.0.1.
    args.insert(args.end(), {"--yes", "--timeout", "60", "flash", version});
    return RunCli(dir, CliArgs(dir, serverPort, args));
}

// Counts matches that do not overlap, as each search starts behind the last match: "aa" occurs
// twice in "aaaa". The text sought must not be empty, or the search would never move on.
int Occurrences(const std::string& in, const std::string& text) {
    int n = 0;
    for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size())) ++n;
    return n;
}

// Types other than 2 and 3 share the last version.
std::string VersionFor(int type) { return type == 2 ? "2.0.1" : type == 3 ? "1.1.0" : "3.1.2"; }

// --- UhidAdapter ---------------------------------------------------------------

bool UhidAdapter::Start(const e2e::TempDir& dir, const std::string& name, const std::vector<std::string>& args) {
    // Must be set before the argument list is built, because FlashPath() and ResourcePath() derive
    // from it.
    base_ = dir.Path(name);
    std::vector<std::string> argv{TARVEL_DEVSIM_PATH, "--uhid", "--flash-out", FlashPath(), "--resource-out",
                                  ResourcePath(), "--trace", base_ + ".trace"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!child_.Start(dir.Root(), name, argv)) {
        error_ = "cannot start tarvel-devsim";
        return false;
    }
    return WaitForPlugIn();
}

// The simulator's output keeps its earlier "hidraw " lines, so the new plug-in is told by count:
// after one plug-in, two lines are wanted and the node is the second one's.
bool UhidAdapter::WaitForPlugIn() {
    const size_t want = static_cast<size_t>(plugIns_) + 1;
    // The wait also ends when the simulator exits, which spares a failed start the full timeout.
    // The lines are therefore counted again below.
    const bool ready = e2e::WaitUntil(
        [&] { return LinesAfter(child_.Out(), "hidraw ").size() >= want || !child_.Running(); }, e2e::kReadyTimeout);
    const std::vector<std::string> nodes = LinesAfter(child_.Out(), "hidraw ");
    if (!ready || nodes.size() < want) {
        error_ = "no hidraw node from tarvel-devsim --uhid: " + child_.Out() + child_.Err();
        return false;
    }
    node_ = nodes[want - 1];
    ++plugIns_;
    return true;
}

// Waits for one more "unplugged" line than earlier unplugs left, and for the node to vanish, since
// the simulator's word alone does not show that the kernel has removed it. On failure the node and
// the count stay as they were.
bool UhidAdapter::Unplug() {
    child_.Signal(SIGUSR1);
    const size_t want = static_cast<size_t>(unplugs_) + 1;
    const std::string node = node_;
    std::error_code ec;
    const bool gone = e2e::WaitUntil(
        [&] { return LinesAfter(child_.Out(), "unplugged").size() >= want && !fs::exists(node, ec); },
        e2e::kReadyTimeout);
    if (!gone) {
        error_ = "the adapter was not unplugged: " + child_.Out() + child_.Err();
        return false;
    }
    ++unplugs_;
    node_.clear();
    return true;
}

// Call it once Unplug() has succeeded; the plug-in count already covers the earlier nodes, so the
// next line printed is the one waited for.
bool UhidAdapter::Replug() {
    child_.Signal(SIGUSR2);
    return WaitForPlugIn();
}

void UhidAdapter::Stop() {
    child_.Signal(SIGTERM);
    // SIGKILL leaves the simulator no chance to finish its files, so it comes only after a wait
    // for the orderly end.
    if (child_.Wait(10s) < 0) child_.Signal(SIGKILL);
}

std::string UhidAdapter::Trace() const { return ReadText(base_ + ".trace"); }

std::vector<int> UhidAdapter::FoundAfterMs() const {
    std::vector<int> found;
    const std::string note = "uhid: first report request ";
    std::istringstream in(Trace());
    for (std::string line; std::getline(in, line);) {
        // The note may stand anywhere in the line. atoi stops at the first character after the
        // digits, so "35 ms" behind the note gives 35.
        const size_t at = line.find(note);
        if (at != std::string::npos) found.push_back(std::atoi(line.c_str() + at + note.size()));
    }
    return found;
}

// --- QemuMonitor ---------------------------------------------------------------

QemuMonitor& QemuMonitor::Get() {
    static QemuMonitor monitor;
    return monitor;
}

bool QemuMonitor::Open(std::string* error) {
    if (fd_ >= 0) return true;
    const std::string node = VirtioPort(Env("TARVEL_KERNEL_MONITOR_PORT"));
    if (node.empty()) {
        *error = "no virtio port for QEMU's monitor";
        return false;
    }
    fd_ = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        *error = "cannot open " + node;
        return false;
    }
    // QEMU greets once; the session's commands are open after this one. A
    // session negotiated earlier answers it with an error, which is as good.
    std::string answer;
    // Execute() calls back into Open() except for this command, so fd_ must be set by now.
    if (!Execute("qmp_capabilities", json::object(), &answer) && answer.find("already complete") == std::string::npos &&
        answer.find("CommandNotFound") == std::string::npos) {
        *error = "QEMU's monitor did not open its session: " + answer;
        return false;
    }
    return true;
}

bool QemuMonitor::Execute(const std::string& command, const json& arguments, std::string* answer) {
    answer->clear();
    if (command != "qmp_capabilities" && !Open(answer)) return false;
    // Opening the session uses up an id of its own: the first command of a program goes out as
    // case-2, after case-1 for qmp_capabilities.
    const std::string id = "case-" + std::to_string(++nextId_);
    const std::string line = json{{"execute", command}, {"arguments", arguments}, {"id", id}}.dump() + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        *answer = "cannot write to QEMU's monitor";
        return false;
    }
    if (!ReadAnswer(id, answer)) return false;
    const json reply = json::parse(*answer, nullptr, false);
    // QMP answers with either "return" or "error"; in the second case the caller finds QEMU's
    // reason in *answer.
    return reply.is_object() && reply.contains("return");
}

// The answer with this id; events and the greeting on the way are passed by.
bool QemuMonitor::ReadAnswer(const std::string& id, std::string* answer) {
    // One deadline covers all reads, so a stream of events cannot prolong the wait.
    const auto deadline = e2e::Clock::now() + e2e::kReadyTimeout;
    for (;;) {
        // Complete lines are used up first; an incomplete one stays in pending_ until a later read
        // brings its end.
        for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            const json reply = json::parse(line, nullptr, false);
            if (reply.is_object() && reply.value("id", "") == id) {
                *answer = line;
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - e2e::Clock::now());
        pollfd p{fd_, POLLIN, 0};
        // The remaining time is checked before poll, which would take a negative timeout as no
        // limit.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            *answer = "no answer from QEMU's monitor";
            return false;
        }
        char chunk[4096];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n <= 0) {
            *answer = "QEMU's monitor closed its port";
            return false;
        }
        pending_.append(chunk, static_cast<size_t>(n));
    }
}

std::string SerialFlashPath() { return Env("TARVEL_KERNEL_SERIAL_FLASH"); }

// QEMU's answer means that the removal was requested. The guest lets go of the device later, so
// callers wait for the node to vanish.
bool UnplugSerialChip(std::string* answer) {
    return QemuMonitor::Get().Execute("device_del", {{"id", Env("TARVEL_KERNEL_FTDI_ID")}}, answer);
}

bool PlugSerialChip(std::string* answer) {
    // A variable that is unset or holds no JSON object is caught here, before anything is sent to
    // QEMU.
    const json device = json::parse(Env("TARVEL_KERNEL_FTDI_ADD"), nullptr, false);
    if (!device.is_object()) {
        *answer = "no usb-serial device to add (TARVEL_KERNEL_FTDI_ADD)";
        return false;
    }
    return QemuMonitor::Get().Execute("device_add", device, answer);
}

}  // namespace kernelcase
