// Signals and standard input on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "sim/server/host.h"
#include "support/cm_wait.h"
#include "support/os/unique_fd_posix.h"

namespace srv {

namespace {

// One set for both blocking and waiting: sigwait needs each signal it waits for to be blocked
// already.
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
// is shown as 0644.
std::string Mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The folders from the file's own up to the root, as the file's real path
// names them.
bool FoldersArePrivate(const std::string& path, std::string* error) {
    // With a null second argument realpath allocates the result with malloc, so it is released
    // with free.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        *error = path + ": cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    for (std::filesystem::path folder = std::filesystem::path(real.get()).parent_path();;
         folder = folder.parent_path()) {
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0) {
            *error = path + ": the folder " + folder.string() + " cannot be looked at (" + std::strerror(errno) + ")";
            return false;
        }
        // A folder that anyone may write to passes only with the sticky bit, as /tmp has (1777):
        // there a user cannot rename or remove another user's file. Mode 0777 is refused.
        if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)) {
            *error = path + ": any user may change the folder " + folder.string() + " (permissions " + Mode(st.st_mode) +
                     ") and put other passwords in the file's place; keep it in a folder of its owner's";
            return false;
        }
        // Tested after the checks, so the root folder is checked too. The loop has no other good
        // end, since the root's parent_path is the root again.
        if (folder == folder.root_path() || folder.empty()) return true;
    }
}

}  // namespace

// Call it before any thread is started: new threads inherit the mask. A thread that left these
// signals unblocked could receive one, and its default action would end the process without Stop.
void BlockStopSignals() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// A signal that came after BlockStopSignals but before this call stays pending and is returned at
// once, so a stop during startup is not lost.
int WaitStopSignal() {
    const sigset_t set = StopSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    return sig;
}

// One read may bring several lines. What follows the first '\n' stays in pending_, so "a\nb\n"
// gives "a" now and "b" on the next call without another read.
bool ConsoleReader::ReadLine(std::string* line) {
    for (;;) {
        if (const size_t end = pending_.find('\n'); end != std::string::npos) {
            *line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        // Any result but CMWaitReady ends the reading, and with it the command loop in main.
        if (CMWaitReadable(STDIN_FILENO, -1) != CMWaitReady) return false;
        char chunk[512];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending_.append(chunk, static_cast<size_t>(n));
    }
}

// Type, owner, permissions and size come from the open descriptor, not from the path, so they
// describe the very file that is read below. *text is left alone until every check has passed; a
// failure during the reading can leave part of the file in it.
bool ReadPrivateFile(const std::string& path, size_t maxBytes, std::string* text, std::string* error) {
    // O_NONBLOCK: a FIFO's open would wait for a writer; it is refused below.
    CMUniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.Valid()) {
        *error = path + ": cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat st {};
    if (fstat(file.Get(), &st) != 0) {
        *error = path + ": cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = path + ": not a regular file";
        return false;
    }
    // Its owner may change it, and so choose the passwords the service takes.
    const uid_t me = geteuid();
    if (st.st_uid != me && st.st_uid != 0) {
        *error = path + ": owned by user " + std::to_string(st.st_uid) + ", neither the service's (" +
                 std::to_string(me) + ") nor root; only the service's user or root may own its passwords";
        return false;
    }
    // A single group or other bit is enough to refuse: 0640 fails, 0600 and 0400 pass.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        *error = path + ": permissions " + Mode(st.st_mode) +
                 " let other users read or change its passwords; only its owner may (chmod 600 " + path + ")";
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        *error = path + ": larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    if (!FoldersArePrivate(path, error)) return false;
    text->clear();
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(file.Get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = path + ": cannot be read (" + std::strerror(errno) + ")";
            return false;
        }
        if (n == 0) return true;
        // The size checked above is only that of one moment, and the file may grow while it is
        // read. Testing before the append keeps *text within maxBytes: with a bound of 5000, a
        // chunk of 4096 is taken and a following one of 1000 is refused.
        if (text->size() + static_cast<size_t>(n) > maxBytes) {
            *error = path + ": larger than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
        text->append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace srv
