// What tarvel-server needs of its host besides sockets: the signals that
// end it, its standard input as a command channel, and files it must not
// be tricked into reading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// Files of the catalogue. The catalogue may be put together by someone
// else: a link in it that leads out of its directory (firmware.bin -> a
// file of the service's user) must not be served. Both read `file`, a path
// below `root`, without following any link out of root; what is not a
// regular file is refused too (a FIFO would hang the read). false with
// *error naming the file.
bool SizeBeneath(const std::filesystem::path& root, const std::filesystem::path& file, uint64_t* size,
                 std::string* error);
// At most maxBytes; more is an error.
bool ReadBeneath(const std::filesystem::path& root, const std::filesystem::path& file, uint64_t maxBytes,
                 std::vector<uint8_t>* out, std::string* error);

// A file of passwords (the accounts) must be its owner's alone, as ssh
// wants of a private key: false with *error when group or others may read
// or write it.
bool CheckPrivateFile(const std::string& path, std::string* error);

}  // namespace srv
