// The descriptor owner: each descriptor it is given is closed exactly once,
// by whichever owner holds it last, and never one it gave away.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

#include "support/os/unique_fd_posix.h"

namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Two fresh descriptors (the ends of a pipe), each to be handed to an owner.
struct Pipe {
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    int fds[2] = {-1, -1};
};

TEST(UniqueFdTest, ClosesWhatItHoldsWhenItEnds) {
    Pipe p;
    { const CMUniqueFd owner(p.fds[0]); }
    EXPECT_FALSE(IsOpen(p.fds[0]));
    CMUniqueFd{p.fds[1]};
}

TEST(UniqueFdTest, MovedDescriptorIsClosedOnlyByItsNewOwner) {
    Pipe p;
    CMUniqueFd target(p.fds[1]);
    {
        CMUniqueFd from(p.fds[0]);
        CMUniqueFd moved(std::move(from));
        EXPECT_FALSE(from.Valid());
        // Assigning closes the target's own descriptor and takes the other.
        target = std::move(moved);
        EXPECT_FALSE(IsOpen(p.fds[1]));
    }
    EXPECT_TRUE(IsOpen(p.fds[0]));
    EXPECT_EQ(target.Get(), p.fds[0]);
    CMUniqueFd& same = target;  // assigned to itself: kept, not closed
    target = std::move(same);
    EXPECT_TRUE(IsOpen(p.fds[0]));
}

TEST(UniqueFdTest, ReleaseGivesUpWithoutClosing) {
    Pipe p;
    int released = -1;
    {
        CMUniqueFd owner(p.fds[0]);
        released = owner.Release();
        EXPECT_FALSE(owner.Valid());
    }
    EXPECT_TRUE(IsOpen(released));
    CMUniqueFd{released}.Reset();
    CMUniqueFd{p.fds[1]};
}

TEST(UniqueFdTest, ResetClosesTheOldOneOnceAndKeepsTheSame) {
    Pipe p;
    CMUniqueFd owner(p.fds[0]);
    owner.Reset(p.fds[0]);  // the same number again: still open, still held
    EXPECT_TRUE(IsOpen(p.fds[0]));
    owner.Reset(p.fds[1]);
    EXPECT_FALSE(IsOpen(p.fds[0]));
    EXPECT_EQ(owner.Get(), p.fds[1]);
    owner.Reset();
    EXPECT_FALSE(IsOpen(p.fds[1]));
    EXPECT_FALSE(owner.Valid());
}

TEST(UniqueFdTest, CloseTellsTheOutcomeAndLeavesNothingToCloseAgain) {
    Pipe p;
    CMUniqueFd owner(p.fds[0]);
    EXPECT_TRUE(owner.Close());
    EXPECT_FALSE(owner.Valid());
    EXPECT_FALSE(IsOpen(p.fds[0]));
    EXPECT_TRUE(owner.Close());  // nothing held
    CMUniqueFd{p.fds[1]};
}

}  // namespace
