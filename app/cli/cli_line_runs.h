// The runs of tarvel-cli line: one child process per adapter, their
// output passed on line by line with the adapter's name in front, and
// what each run reported of its units.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/child_process.h"

// One adapter's run, as planned and as it ended.
struct LineRun {
    std::string selector;  // what the run is given as --adapter
    std::string name;      // what its lines carry in front: its port, else its node
    // The summary the run printed of its units (none: it ended before it
    // had any, as after a usage error or a time-out).
    bool summarized = false;
    unsigned ok = 0, failed = 0, skipped = 0;
    int status = 0;
};

class CLineRuns {
public:
    // `json`: the runs print JSON lines, and each is passed on as an object
    // with the run's "adapter" first; otherwise lines of text, each with
    // "[name] " in front.
    CLineRuns(std::vector<LineRun> runs, bool json);
    // Every run started has ended by then.
    ~CLineRuns();
    CLineRuns(const CLineRuns&) = delete;
    CLineRuns& operator=(const CLineRuns&) = delete;

    // Starts each run: this program with the run's arguments. A run that
    // cannot be started is told and ends with status 1.
    void Start(const std::string& program, const std::vector<std::vector<std::string>>& args);
    // Passes the runs' lines on until every run has ended; a signal this
    // process receives is passed on to the runs. Then each run's status.
    void Follow();
    const std::vector<LineRun>& Runs() const { return runs_; }

private:
    struct Event {
        size_t run = 0;
        ChildStream stream = ChildStream::Output;
        bool end = false;  // the stream ended
        std::string line;
    };
    // Reads one stream of one run into lines (a reader thread each).
    void ReadStream(size_t run, ChildStream stream);
    void Push(Event event);
    void PassOn(const Event& event);
    void PassOnOutput(LineRun& run, const std::string& line);
    void ForwardSignal();

    std::vector<LineRun> runs_;
    const bool json_;
    std::vector<std::unique_ptr<CChildProcess>> children_;
    std::vector<std::thread> readers_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<Event> events_;
    size_t openStreams_ = 0;
    int forwarded_ = 0;
};
