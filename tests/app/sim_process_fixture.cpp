#include "sim_process_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

// The pointers are borrowed from `program` and `args`, which must outlive the result. execv needs
// the null at the end to know where the list stops.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

int StatusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    // Follows the shell's convention, so a child ended by SIGKILL (9) gives 137 and can't be
    // confused with the -1 for no status.
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// Waits for the child up to the bound; the exit status, or -1.
int WaitFor(pid_t pid, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int raw = 0;
        // WNOHANG returns 0 while the child still runs, so the loop looks again every 10 ms. Even
        // with a bound of 0 it looks once.
        const pid_t r = waitpid(pid, &raw, WNOHANG);
        if (r == pid) return StatusOf(raw);
        if (r < 0 || Clock::now() >= end) return -1;
        usleep(10000);
    }
}

}  // namespace

bool SimProcess::Start(const std::string& program, const std::vector<std::string>& args,
                       const std::string& readyPrefix, std::string* line, int timeoutMs) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    auto argv = Argv(program, args);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test program, which would otherwise run or be flushed twice.
        _exit(127);
    }
    // While the parent held this end open, read would never report the end of output after the
    // child died.
    close(pipeFds[1]);
    // Stored before the fork is checked, so that Stop can close it even when no child was made.
    out_ = pipeFds[0];
    if (pid_ < 0) return false;
    std::string buffer;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        pollfd p{out_, POLLIN, 0};
        // Waiting in slices of 50 ms brings the loop back to its deadline even if the child prints
        // nothing.
        if (poll(&p, 1, 50) <= 0) continue;
        char chunk[256];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        // The child closed its output, usually by exiting, before it was ready, so there is no
        // point in waiting longer.
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t nl;
        // A read may bring several lines or part of one. Complete lines are taken off the front,
        // and an unfinished tail waits in the buffer for the next read.
        while ((nl = buffer.find('\n')) != std::string::npos) {
            const std::string l = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (l.rfind(readyPrefix, 0) == 0) {
                if (line) *line = l;
                // The pipe stays open until Stop, because a child writing to a pipe without a
                // reader would get SIGPIPE.
                return true;
            }
        }
    }
    return false;
}

void SimProcess::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // The child has five seconds to end by itself; after that it is killed, and the second
        // wait collects it so that no zombie is left.
        if (WaitFor(pid_, 5000) < 0) {
            kill(pid_, SIGKILL);
            WaitFor(pid_, 5000);
        }
    }
    // Resetting both members makes a second Stop do nothing.
    pid_ = -1;
    if (out_ >= 0) close(out_);
    out_ = -1;
}

int PortOfLine(const std::string& line) {
    const size_t colon = line.rfind(':');
    const std::string tail = colon == std::string::npos ? line.substr(line.rfind(' ') + 1) : line.substr(colon + 1);
    return std::atoi(tail.c_str());
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::string& input, int timeoutMs) {
    RunResult result;
    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe(outPipe) || pipe(errPipe) || pipe(inPipe)) return result;
    auto argv = Argv(program, args);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) close(fd);
        for (const std::string& e : env) {
            if (e.find('=') == std::string::npos) unsetenv(e.c_str());
            else putenv(const_cast<char*>(e.c_str()));
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    if (!input.empty()) (void)!write(inPipe[1], input.data(), input.size());
    close(inPipe[1]);
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && Clock::now() < end) {
        if (poll(fds, 2, 100) <= 0) continue;
        for (pollfd& p : fds) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP))) continue;
            char chunk[4096];
            const ssize_t n = read(p.fd, chunk, sizeof chunk);
            if (n <= 0) {
                close(p.fd);
                p.fd = -1;
                --open;
                continue;
            }
            (p.fd == outPipe[0] ? result.out : result.err).append(chunk, static_cast<size_t>(n));
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);
    result.status = WaitFor(pid, std::max<int>(0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      end - Clock::now()).count())) + 100);
    if (result.status < 0) {
        result.timedOut = true;
        kill(pid, SIGKILL);
        result.status = WaitFor(pid, 5000);
    }
    return result;
}

// The process id keeps test programs that run at the same time apart. Asking for the same name
// again in one process empties the earlier directory.
std::string FreshDirectory(const std::string& name) {
    const std::string dir = ::testing::TempDir() + name + "." + std::to_string(getpid());
    const std::string command = "rm -rf '" + dir + "'";
    (void)!std::system(command.c_str());
    mkdir(dir.c_str(), 0700);
    return dir;
}

// A file that can't be opened gives an empty string, the same as an empty file.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
