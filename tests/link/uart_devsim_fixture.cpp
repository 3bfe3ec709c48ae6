/*
 * Runs the simulator as a child process for tests. Start sends the child's stdout into a pipe and
 * returns once a full line has arrived, which is kept without its newline. Stop ends and reaps the
 * child, then closes the pipe; it is also what cleans up after a Start that failed past the spawn.
 */
#include "tests/link/uart_devsim_fixture.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace {
// Generous: the machines running the tests are shared and loaded.
constexpr int kReadyTimeoutMs = 20000;
constexpr auto kTermGrace = std::chrono::seconds(5);
}  // namespace

bool DevsimProcess::Start(const std::vector<std::string>& args, std::string* error) {
#ifndef TARVEL_DEVSIM_PATH
    *error = "tarvel-devsim is not built";
    return false;
#else
    int fds[2];
    if (pipe(fds) != 0) {
        *error = "pipe failed";
        return false;
    }
    std::vector<std::string> argvText{TARVEL_DEVSIM_PATH};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into argvText, so they are taken only after its last insertion; a later
    // reallocation could leave them dangling.
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or read would not see end of file when the child exits
    // early.
    close(fds[1]);
    out_ = fds[0];
    if (rc != 0) {
        // Keeps Stop from signalling a process that was never started; out_ stays open for Stop to
        // close.
        pid_ = -1;
        *error = "cannot start " + argvText[0];
        return false;
    }
    // The ready line, byte by byte: nothing after it is needed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    for (;;) {
        // Recomputed for each byte, so the limit covers the whole line and a slow trickle cannot
        // extend it.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            *error = "no ready line from tarvel-devsim";
            return false;
        }
        char c;
        if (read(out_, &c, 1) != 1) {
            *error = "tarvel-devsim ended before its ready line";
            return false;
        }
        if (c == '\n') return true;
        ready_ += c;
    }
#endif
}

void DevsimProcess::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kTermGrace;
        int status = 0;
        // 0 means still running; a reaped child or an error ends the loop.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
    }
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
}
