// tarvel-cli line runs one tarvel-cli per adapter: a child process each,
// with its own exclusive open of its adapter, its output read through two
// pipes. One implementation per OS (os/child_process_<os>.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

enum class ChildStream { Output, Errors };

class CChildProcess {
public:
    // Starts `program` with `args` (no shell between), standard input from
    // the null device, standard output and standard error each into a pipe
    // of its own; the environment is this process's. Null on failure, with
    // the system's words in `error`.
    static std::unique_ptr<CChildProcess> Start(const std::string& program, const std::vector<std::string>& args,
                                                std::string* error);

    // A child not waited for is asked to end and waited for.
    virtual ~CChildProcess() = default;

    // Blocks until the child has written to `stream`: the byte count, 0
    // once the child has closed it (it ended), -1 on an error. Each stream
    // is read by one thread.
    virtual long Read(ChildStream stream, char* buffer, size_t size) = 0;
    // Passes an interrupt (SIGINT) or a termination request (SIGTERM) on.
    virtual void Signal(int signal) = 0;
    // Waits for the child's end: its exit status, 128 + N when signal N
    // ended it.
    virtual int Wait() = 0;
};

// This program's own file, to start it again.
std::string SelfProgramPath();
