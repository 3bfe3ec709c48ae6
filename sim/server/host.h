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

// Reads a file of passwords (the accounts), which must be the service's
// own, as ssh wants of a private key. Checked on the descriptor that is
// read, not on the path before it: a regular file (opened without waiting
// for a FIFO), owned by the service's user or by root, that neither group
// nor others may read or write; and in folders that no other user may
// change (none that everybody may write without the sticky bit /tmp has:
// anybody could put another file in its place). At most maxBytes. false
// with *error, which never quotes the file.
bool ReadPrivateFile(const std::string& path, size_t maxBytes, std::string* text, std::string* error);

}  // namespace srv
