/*
 * Runs the tarvel-devsim program as a child process for tests and takes the first line of its
 * output as the sign that it is ready. Port parses that line, so it has a value only after a
 * successful Start. Stop and Kill both reap the child, close the pipe and set the pid to -1, which
 * makes a second call do nothing, and the destructor stops a child that a test left running.
 */
#include "poll_devsim_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace {
// Generous: the machines are shared and sanitizer builds start slowly.
constexpr int kStopTimeoutMs = 10000;
}  // namespace

DevsimService::~DevsimService() {
    if (pid_ > 0) Stop();
}

bool DevsimService::Start(const std::vector<std::string>& args, int timeoutMs) {
#ifndef TARVEL_DEVSIM_PATH
    error_ = "tarvel-devsim is not built";
    return false;
#else
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child, except for the copy that adddup2 puts
    // on its standard output, since dup2 clears the flag.
    if (pipe2(out, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return false;
    }
    std::vector<std::string> all{TARVEL_DEVSIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int rc = posix_spawn(&pid_, TARVEL_DEVSIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // If the parent kept this write end open, read could not report end of file when the child
    // exits before printing a line.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        pid_ = -1;
        error_ = "cannot start " + std::string(TARVEL_DEVSIM_PATH);
        return false;
    }
    stdoutFd_ = out[0];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{stdoutFd_, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop check the deadline while the child prints
        // nothing.
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        const ssize_t n = read(stdoutFd_, &c, 1);
        if (n <= 0) break;
        if (c == '\n') {
            readyLine_ = line;
            return true;
        }
        line.push_back(c);
    }
    error_ = "no ready line from tarvel-devsim (got '" + line + "')";
    Stop();
    return false;
#endif
}

bool DevsimService::StartTcp(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    return Start(all) && Port() != 0;
}

uint16_t DevsimService::Port() const {
    const std::string prefix = "listening 127.0.0.1:";
    if (readyLine_.rfind(prefix, 0) != 0) return 0;
    return static_cast<uint16_t>(std::stoi(readyLine_.substr(prefix.size())));
}

int DevsimService::Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
    int result = -1;
    for (;;) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // A child ended by a signal has no exit code, so it gives -1, the same as having no
            // child.
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "tarvel-devsim did not stop on SIGTERM";
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    if (stdoutFd_ >= 0) close(stdoutFd_);
    stdoutFd_ = -1;
    return result;
}

void DevsimService::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    // This wait needs no deadline, unlike the one in Stop, because SIGKILL cannot be caught or
    // ignored.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (stdoutFd_ >= 0) close(stdoutFd_);
    stdoutFd_ = -1;
}

std::string TestTempPath(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
    // Parameterized tests have slashes in their names, which would otherwise split the file name
    // into directories.
    for (char& c : test)
        if (c == '/') c = '_';
    return std::string(TARVEL_BINARY_DIR) + "/" + test + "." + name;
}
