// The process leaves no core dump of the secrets it holds, and names itself
// by a token that no other process shares.
#include "support/cm_process.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace {

TEST(Process, NoCoreDumpAfterItIsDisabled) {
    // In a child, so that the test process itself stays as it was.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A core limit above 0 first: the call must lower it, not find it so.
        rlimit some{RLIM_INFINITY, RLIM_INFINITY};
        getrlimit(RLIMIT_CORE, &some);
        some.rlim_cur = some.rlim_max;
        setrlimit(RLIMIT_CORE, &some);
        if (CMDisableCoreDumps() != 1) _exit(2);
        rlimit now{};
        getrlimit(RLIMIT_CORE, &now);
        if (now.rlim_cur != 0 || now.rlim_max != 0) _exit(3);
        if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) _exit(4);
        // A crash now ends the process without a core.
        signal(SIGABRT, SIG_DFL);
        abort();
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_FALSE(WCOREDUMP(status));
}

// A token names this process while it runs, and no process once it ended:
// not another that is given the same id later.
TEST(Process, ATokenNamesOneProcessWhileItRuns) {
    const std::string mine = CMProcessToken();
    EXPECT_TRUE(CMProcessRunning(mine)) << mine;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string token = CMProcessToken();
        const bool written = write(pipeFds[1], token.data(), token.size()) == static_cast<ssize_t>(token.size());
        _exit(written ? 0 : 1);
    }
    close(pipeFds[1]);
    char buffer[256];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_GT(n, 0);
    const std::string childToken(buffer, static_cast<size_t>(n));
    EXPECT_NE(childToken, mine);
    EXPECT_FALSE(CMProcessRunning(childToken)) << childToken;
    const std::string bad[] = {"", "linux:", "linux:x:y:z", "windows:1:2", mine + "0",
                               "linux::" + std::to_string(getpid()) + ":1"};
    for (const std::string& token : bad) EXPECT_FALSE(CMProcessRunning(token)) << token;
}

}  // namespace
