// Runs tarvel-devsim as a child process for the link tests: starts it with
// the given options, waits (bounded) for its ready line, and stops it with
// SIGTERM (or SIGKILL when it does not go) at the end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class DevsimService {
public:
    DevsimService() = default;
    ~DevsimService();
    DevsimService(const DevsimService&) = delete;
    DevsimService& operator=(const DevsimService&) = delete;

    // Starts tarvel-devsim with args and waits for its first stdout line.
    // false (with Error()) when it did not start or printed nothing in time.
    bool Start(const std::vector<std::string>& args, int timeoutMs = 10000);
    // Starts the TCP service on a free port with the extra args.
    bool StartTcp(const std::vector<std::string>& args = {});
    // SIGTERM and wait; returns the exit status (-1 if it had to be killed).
    int Stop();
    // Gone at once, as a crash would be.
    void Kill();

    const std::string& ReadyLine() const { return readyLine_; }
    // The port of a "listening 127.0.0.1:PORT" ready line, else 0.
    uint16_t Port() const;
    const std::string& Error() const { return error_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    std::string readyLine_;
    std::string error_;
};

// A file name under the build's temporary folder, unique per test.
std::string TestTempPath(const std::string& name);
