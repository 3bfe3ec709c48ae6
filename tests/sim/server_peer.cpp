/*
 * Runs tarvel-server as a child process with its standard input and output on pipes, and speaks
 * the wire protocol to it over a socket. Start forks, execs and waits for the ready line, which
 * names the port a RawPeer then connects to. Command and Start read through the same pending_
 * buffer, so an answer belongs to a command by order alone. Stop and Kill differ in the signal and
 * both end in Reap, which clears the process state for another Start. Reads with a time-out fix
 * one deadline first, so many small reads cannot stretch it.
 */
#include "server_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace srvtest {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative: poll takes a negative time-out as waiting for ever, while 0 makes it look once
// and return.
int MillisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

bool ServerProcess::Start(const Config& config, std::string* error) {
    // A second Start on the same object ends the earlier child first, before pid_ and the pipe
    // ends are overwritten.
    Kill();
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the program: holding the write end of its
    // own input, it would never see that input end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> args = {TARVEL_SERVER_PATH, "--catalogue", config.catalogue, "--port",
                                     std::to_string(config.port)};
    if (!config.accountsFile.empty()) args.insert(args.end(), {"--accounts", config.accountsFile});
    args.insert(args.end(), config.args.begin(), config.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change from here until the
    // exec.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment is made before the fork: between fork and exec a
    // child of a threaded program may only make async-signal-safe calls.
    std::vector<std::string> env;
    // Drops an inherited accounts variable, so the shell the tests run in cannot supply accounts;
    // 23 is the length of the name with its equals sign.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TARVEL_SERVER_ACCOUNTS=", 23) != 0) env.emplace_back(*e);
    if (config.accountsFile.empty()) env.push_back("TARVEL_SERVER_ACCOUNTS=" + config.accountsEnv);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // The copies dup2 makes do not carry close-on-exec, so descriptors 0 and 1 outlive the
        // exec while the originals close.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        execve(argv[0], argv.data(), envp.data());
        // Not exit, which would run the parent's exit handlers and flush its copied output buffers
        // a second time.
        _exit(127);
    }
    // While the parent kept out[1] open, ReadLine would see no end of file when the child dies and
    // would sit out its time-out.
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    if (pid_ < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    const std::string ready = ReadLine(std::chrono::seconds(20));
    const std::string prefix = "listening 127.0.0.1:";
    // Matches at position 0 only; the empty string of a time-out or an early exit fails here too.
    if (ready.rfind(prefix, 0) != 0) {
        *error = "no ready line (got \"" + ready + "\"), exit status " + std::to_string(Stop());
        return false;
    }
    port_ = static_cast<uint16_t>(std::stoi(ready.substr(prefix.size())));
    return true;
}

std::string ServerProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Looks in the buffer before polling, as one read may bring several lines: "a\nb\n" gives
        // "a" now and "b" on the next call without waiting.
        if (const size_t end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        pollfd p{fromChild_, POLLIN, 0};
        if (poll(&p, 1, MillisLeft(deadline)) <= 0) return {};
        char chunk[256];
        const ssize_t n = read(fromChild_, chunk, sizeof chunk);
        if (n <= 0) return {};
        pending_.append(chunk, static_cast<size_t>(n));
    }
}

std::string ServerProcess::Command(const std::string& line) {
    const std::string text = line + "\n";
    if (write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    return ReadLine(std::chrono::seconds(10));
}

int ServerProcess::Reap() {
    int status = 0;
    const pid_t pid = pid_;
    // Cleared before the wait, so a later Stop or Kill cannot signal a number the system has since
    // given to another process.
    pid_ = -1;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (toChild_ >= 0) close(toChild_);
    if (fromChild_ >= 0) close(fromChild_);
    toChild_ = fromChild_ = -1;
    pending_.clear();
    // A death by signal shows as in a shell: SIGKILL (9) gives 137, SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ServerProcess::Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    return Reap();
}

void ServerProcess::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Reap();
}

bool RawPeer::Connect(uint16_t port) { return socket_.Connect("127.0.0.1", port, 5000) == 1; }

bool RawPeer::Send(const ctwire::Bytes& bytes) {
    return socket_.Send(bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
}

bool RawPeer::SendRequest(uint32_t kind, ctwire::ByteView payload) {
    // Numbers start at 0 for each peer; frames passed straight to Send do not advance the count.
    return Send(ctwire::EncodeRequestFrame(sequence_++, kind, payload));
}

long RawPeer::Login(const std::string& account, const std::string& password) {
    const auto login = ctwire::EncodeLogin({0, ctwire::FromUtf8(account), ctwire::FromUtf8(password)});
    if (!login || !SendRequest(ctwire::kLogin, *login)) return -1;
    const auto answer = Receive();
    if (!answer || answer->header.kind != ctwire::kLogin) return -1;
    return answer->header.result;
}

bool RawPeer::ReadExactly(uint8_t* out, size_t n, Clock::time_point deadline) {
    size_t got = 0;
    while (got < n) {
        const long k = socket_.Recv(out + got, n - got, MillisLeft(deadline));
        if (k <= 0) return false;
        got += static_cast<size_t>(k);
    }
    return true;
}

std::optional<RawResponse> RawPeer::Receive(std::chrono::milliseconds timeout, uint32_t maxPayload) {
    const auto deadline = Clock::now() + timeout;
    ctwire::ResponseHeaderBytes h;
    if (!ReadExactly(h.data(), h.size(), deadline)) return std::nullopt;
    RawResponse r;
    r.header = ctwire::DecodeResponseHeader(h.data());
    r.headerOk = ctwire::ResponseHeaderChecksumOk(h.data());
    // Caps the allocation: a header declaring 0x10000000 bytes would otherwise ask for 256 MiB.
    const uint32_t want = std::min(r.header.payloadLength, maxPayload);
    r.payload.resize(want);
    if (!ReadExactly(r.payload.data(), want, deadline)) {
        // A header without its whole payload still returns a response, with payloadOk false; only
        // a missing header returns nullopt.
        r.payload.clear();
        return r;
    }
    r.payloadOk = want == r.header.payloadLength && ctwire::Checksum(r.payload) == r.header.payloadChecksum;
    return r;
}

bool RawPeer::ClosedWithin(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    uint8_t sink[4096];
    for (;;) {
        const long k = socket_.Recv(sink, sizeof sink, MillisLeft(deadline));
        // An error counts as closed, since a reset ends the connection as well; other negative
        // results mean that time ran out.
        if (k == CMSocketClosed || k == CMSocketError) return true;
        if (k < 0) return false;
    }
}

size_t RawPeer::DrainFor(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    uint8_t sink[4096];
    size_t total = 0;
    while (MillisLeft(deadline) > 0) {
        const long k = socket_.Recv(sink, sizeof sink, MillisLeft(deadline));
        if (k <= 0) break;
        total += static_cast<size_t>(k);
    }
    return total;
}

}  // namespace srvtest
