// Runs the simulators and tarvel-cli as child processes for end-to-end
// tests: a simulator until the test is done, the front end to its end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A program that runs until Stop (or destruction), reporting a ready line.
class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess() { Stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts it and waits (bounded) for a line on its standard output that
    // begins with readyPrefix; false when none came. *line gets that line.
    bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& readyPrefix,
               std::string* line, int timeoutMs = 15000);
    // SIGTERM, then SIGKILL if it has not ended within a few seconds.
    void Stop();
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// The port of a ready line that ends in ":PORT" (or in a bare PORT).
int PortOfLine(const std::string& line);

struct RunResult {
    int status = -1;  // the exit status, or 128 + the signal
    std::string out;
    std::string err;
    bool timedOut = false;
};

// Runs a program to its end with `env` added to the environment ("NAME=value";
// a bare "NAME" removes it) and `input` on its standard input; killed when it
// outlives the bound.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}, const std::string& input = "",
                     int timeoutMs = 120000);

// A fresh empty directory under the test's temporary directory.
std::string FreshDirectory(const std::string& name);
// The whole content of a file ("" when it cannot be read).
std::string ReadWholeFile(const std::string& path);
