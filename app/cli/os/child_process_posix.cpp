#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "app/cli/child_process.h"
#include "support/os/unique_fd_posix.h"

extern char** environ;

namespace {

bool MakePipe(CMUniqueFd* read, CMUniqueFd* write, std::string* error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    read->Reset(fds[0]);
    write->Reset(fds[1]);
    return true;
}

// posix_spawn's file actions, destroyed with their owner.
class CSpawnActions {
public:
    CSpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~CSpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    CSpawnActions(const CSpawnActions&) = delete;
    CSpawnActions& operator=(const CSpawnActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class CPosixChild final : public CChildProcess {
public:
    CPosixChild(pid_t pid, CMUniqueFd out, CMUniqueFd err) : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
    ~CPosixChild() override {
        if (!waited_) {
            Signal(SIGTERM);
            Wait();
        }
    }

    // Returns the byte count, 0 at end of stream or -1 on error; a read interrupted by a signal
    // handler is retried.
    long Read(ChildStream stream, char* buffer, size_t size) override {
        const int fd = stream == ChildStream::Output ? out_.Get() : err_.Get();
        for (;;) {
            const ssize_t n = ::read(fd, buffer, size);
            if (n >= 0) return static_cast<long>(n);
            if (errno != EINTR) return -1;
        }
    }

    void Signal(int signal) override {
        // Once the child has been waited for, its process id may belong to another process, so
        // nothing is sent.
        if (!waited_) ::kill(pid_, signal);
    }

    int Wait() override {
        if (waited_) return status_;
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0) {
            // An interrupted wait is repeated; any other failure counts as status 1.
            if (errno != EINTR) {
                raw = 0;
                status_ = 1;
                waited_ = true;
                return status_;
            }
        }
        // A child ended by a signal gets the shell's status: SIGTERM, 15, gives 143.
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : 1;
        waited_ = true;
        return status_;
    }

private:
    const pid_t pid_;
    CMUniqueFd out_, err_;
    bool waited_ = false;
    int status_ = 0;
};

}  // namespace

std::unique_ptr<CChildProcess> CChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                                    std::string* error) {
    CMUniqueFd outRead, outWrite, errRead, errWrite;
    if (!MakePipe(&outRead, &outWrite, error) || !MakePipe(&errRead, &errWrite, error)) return nullptr;
    CSpawnActions actions;
    // dup2 clears close-on-exec on the copies; the originals close at exec.
    posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.Get(), outWrite.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.Get(), errWrite.Get(), STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, argv.data(), environ);
    if (failed != 0) {
        *error = "cannot start " + program + ": " + std::strerror(failed);
        return nullptr;
    }
    // The child has its copies: the pipes end when it does.
    outWrite.Reset();
    errWrite.Reset();
    return std::make_unique<CPosixChild>(pid, std::move(outRead), std::move(errRead));
}

std::string SelfProgramPath() {
    char path[PATH_MAX + 1] = {};
    // readlink adds no terminating zero, so the length it returns bounds the string.
    const ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("tarvel-cli");
}
