// The process leaves no core dump of the secrets it holds.
#include "support/cm_process.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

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

}  // namespace
