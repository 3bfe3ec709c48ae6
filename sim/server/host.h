// What tarvel-server needs of its host besides sockets: the signals that
// end it and its standard input as a command channel.
#pragma once

#include <string>

namespace srv {

// Blocks the stop signals (interrupt, terminate, hang-up) in the calling
// thread and every thread it starts later, so that only WaitStopSignal
// takes them. Call before starting any thread.
void BlockStopSignals();
// Waits for one of the stop signals; returns its number.
int WaitStopSignal();

// Reads lines from standard input. Each wait ends at once when the calling
// worker thread is asked to stop.
class ConsoleReader {
public:
    // false at the end of the input, on an error or when stopped.
    bool ReadLine(std::string* line);

private:
    std::string pending_;
};

}  // namespace srv
