// tarvel-devsim run as a child process for the serial link's tests: started
// with its options, its ready line (the pty's path) read back, stopped with
// SIGTERM when the test is done or earlier to take the port away.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class DevsimProcess {
public:
    DevsimProcess() = default;
    ~DevsimProcess() { Stop(); }
    DevsimProcess(const DevsimProcess&) = delete;
    DevsimProcess& operator=(const DevsimProcess&) = delete;

    // Starts tarvel-devsim with `args` and waits (bounded) for its ready
    // line; false with the reason in *error when it did not come.
    bool Start(const std::vector<std::string>& args, std::string* error);
    // The ready line: for --pty the path of the pty to open.
    const std::string& ready() const { return ready_; }
    // Ends the process (SIGTERM, then SIGKILL if it lingers) and reaps it.
    void Stop();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string ready_;
};
