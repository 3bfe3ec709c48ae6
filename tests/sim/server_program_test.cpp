// tarvel-server as a program: its ready line, accounts from a file or the
// environment, its command channel, and how it refuses a bad start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server_peer.h"

namespace {

using namespace std::chrono_literals;
using srvtest::RawPeer;
using srvtest::ServerProcess;

// The port stays 0, so the system picks a free one and test runs side by side do not collide;
// Start learns the number from the ready line.
ServerProcess::Config Demo() {
    ServerProcess::Config c;
    c.catalogue = TARVEL_DEMO_CATALOGUE;
    c.accountsFile = TARVEL_DEMO_ACCOUNTS;
    c.args = {"--quiet"};
    return c;
}

// Runs a shell command line to its end; its exit status and what it wrote
// to standard error.
int RunToEnd(const std::string& command, std::string* errors) {
    // The order of the redirections matters: standard error is pointed at the pipe first, then
    // standard output alone goes to /dev/null. The other way round, both would be lost.
    FILE* p = popen((command + " 2>&1 >/dev/null </dev/null").c_str(), "r");
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) errors->append(chunk, n);
    const int status = pclose(p);
    // A shell ended by a signal gives -1, which matches none of the statuses the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ServerProgram, PrintsItsPortAndAcceptsTheDemoLogin) {
    ServerProcess server;
    std::string error;
    auto config = Demo();
    config.args.push_back("--preload");
    ASSERT_TRUE(server.Start(config, &error)) << error;
    EXPECT_NE(server.Port(), 0);
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(server.Port()));
    EXPECT_EQ(peer.Login("guest", "570918"), 0);
    const auto started = std::chrono::steady_clock::now();
    // Reap would give 143 had the signal itself ended the process, so 0 shows that the program
    // caught SIGTERM and left by its own exit.
    EXPECT_EQ(server.Stop(), 0);  // SIGTERM: a clean end with a client connected
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(peer.ClosedWithin(10s));
}

TEST(ServerProgram, TakesAccountsFromTheEnvironment) {
    auto config = Demo();
    // With no file name, Start leaves out --accounts and puts accountsEnv into the child's
    // environment instead.
    config.accountsFile.clear();
    config.accountsEnv = "ops s3cret\nguest 570918\n";
    ServerProcess server;
    std::string error;
    ASSERT_TRUE(server.Start(config, &error)) << error;
    RawPeer ops, guest;
    ASSERT_TRUE(ops.Connect(server.Port()) && guest.Connect(server.Port()));
    EXPECT_EQ(ops.Login("ops", "s3cret"), 0);
    // 1 is the service's own refusal; -1 would mean that no login answer came, so the two must not
    // be mixed up.
    EXPECT_EQ(guest.Login("guest", "wrong"), 1);
}

TEST(ServerProgram, ControlCommandsReachLoggedInClients) {
    auto config = Demo();
    config.args.push_back("--control");
    ServerProcess server;
    std::string error;
    ASSERT_TRUE(server.Start(config, &error)) << error;
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(server.Port()));
    ASSERT_EQ(peer.Login("guest", "570918"), 0);
    // The number at the end counts the clients reached, which is why the peer has to be logged in
    // first.
    EXPECT_EQ(server.Command("send 110 0"), "sent 110 to 1");
    const auto pushed = peer.Receive();
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->header.kind, 110u);
    // Armed while the service runs; it strikes the next answer of kind 50. The frame still arrives
    // whole enough to be received, only its header checksum no longer holds.
    EXPECT_EQ(server.Command("fault bad-header=50"), "fault armed");
    ASSERT_TRUE(peer.SendRequest(50));
    const auto damaged = peer.Receive();
    ASSERT_TRUE(damaged);
    EXPECT_FALSE(damaged->headerOk);
    EXPECT_EQ(server.Command("bogus"), "error: unknown command bogus");
    EXPECT_EQ(server.Command("close"), "closed 1");
    EXPECT_TRUE(peer.ClosedWithin(10s));
}

TEST(ServerProgram, RefusesAnAccountsFileOthersMayRead) {
    srvtest::TempDir dir;
    dir.Write("accounts", "guest 570918\n");
    const std::string file = dir.Root() + "/accounts";
    const std::string command = std::string(TARVEL_SERVER_PATH) + " --catalogue " + TARVEL_DEMO_CATALOGUE +
                                " --accounts " + file + " --port 0 --quiet";
    // Each mode opens the file to somebody besides its owner: 0640 to the group alone, 0604 to
    // others alone, so a check of only one of the two would be caught.
    for (const mode_t mode : {0644, 0640, 0604, 0660}) {
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        std::string errors;
        EXPECT_EQ(RunToEnd(command, &errors), 1) << std::oct << mode;
        EXPECT_NE(errors.find("chmod 600"), std::string::npos) << std::oct << mode << ": " << errors;
        // The message must name the remedy but not repeat the file's content, the password least
        // of all.
        EXPECT_EQ(errors.find("570918"), std::string::npos) << errors;
    }
    // The same file with the same content now starts the service, so the mode alone caused the
    // refusals above.
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    ServerProcess server;
    auto config = Demo();
    config.accountsFile = file;
    std::string error;
    ASSERT_TRUE(server.Start(config, &error)) << error;
}

// The accounts file is checked on what is read: its owner must be the
// service's user (or root), and no folder on its way may be open to every
// user's changes without the sticky bit; a FIFO is refused, not waited on.
TEST(ServerProgram, RefusesAnAccountsFileOthersCouldReplace) {
    srvtest::TempDir dir;
    const std::string open = dir.Root() + "/open", sticky = dir.Root() + "/sticky";
    dir.Write("open/accounts", "guest 570918\n");
    dir.Write("sticky/accounts", "guest 570918\n");
    dir.Write("theirs", "guest 570918\n");
    // Set with chmod after the folders exist, because the mode given at creation is cut down by
    // the umask and chmod's is not.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    // Opening a FIFO for reading normally blocks until a writer comes. None does here, so a
    // service that waited would hang this test in RunToEnd.
    ASSERT_EQ(mkfifo((dir.Root() + "/fifo").c_str(), 0600), 0);
    // Mode 0600 throughout, so that the mode check of the previous test cannot be what refuses
    // these files.
    for (const char* f : {"open/accounts", "sticky/accounts", "theirs"})
        ASSERT_EQ(chmod((dir.Root() + "/" + f).c_str(), 0600), 0);
    // Another user's file: only root can make one.
    const bool root = geteuid() == 0;
    if (root) ASSERT_EQ(chown((dir.Root() + "/theirs").c_str(), 65534, 65534), 0);
    struct Case {
        const char* name;
        std::string file;
        bool accepted;
        const char* says;
    };
    std::vector<Case> cases = {
        {"in a folder every user may change", open + "/accounts", false, "any user may change the folder"},
        {"in a folder with the sticky bit", sticky + "/accounts", true, ""},
        {"a FIFO", dir.Root() + "/fifo", false, "not a regular file"},
    };
    // The user number in the message is the one given to chown above; without root that file stays
    // the tester's own and would be accepted.
    if (root) cases.push_back({"owned by another user", dir.Root() + "/theirs", false, "owned by user 65534"});
    for (const Case& c : cases) {
        const std::string command = std::string(TARVEL_SERVER_PATH) + " --catalogue " + TARVEL_DEMO_CATALOGUE +
                                    " --accounts " + c.file + " --port 0 --quiet";
        // An accepted start keeps running, and RunToEnd would wait for its end for ever.
        // ServerProcess returns at the ready line and its destructor kills the child.
        if (c.accepted) {
            ServerProcess server;
            auto config = Demo();
            config.accountsFile = c.file;
            std::string error;
            EXPECT_TRUE(server.Start(config, &error)) << c.name << ": " << error;
            continue;
        }
        std::string errors;
        EXPECT_EQ(RunToEnd(command, &errors), 1) << c.name;
        EXPECT_NE(errors.find(c.says), std::string::npos) << c.name << ": " << errors;
        EXPECT_EQ(errors.find("570918"), std::string::npos) << errors;
    }
}

// The service holds the passwords in memory: it leaves no core and, on
// Linux, is not dumpable (its /proc files then belong to root).
TEST(ServerProgram, LeavesNoCoreOfItsPasswords) {
    ServerProcess server;
    std::string error;
    ASSERT_TRUE(server.Start(Demo(), &error)) << error;
    const std::string proc = "/proc/" + std::to_string(server.Pid());
    std::ifstream limits(proc + "/limits");
    std::string line, soft, hard;
    // The label is 18 characters long; after it come the soft and the hard limit. Should the line
    // be missing, both strings stay empty and the checks below fail.
    while (std::getline(limits, line))
        if (line.rfind("Max core file size", 0) == 0) std::istringstream(line.substr(18)) >> soft >> hard;
    // Both limits: a soft one alone the service could raise again.
    EXPECT_EQ(soft, "0");
    EXPECT_EQ(hard, "0");
    // For root the file belongs to user 0 whether the process is dumpable or not, so the check
    // would prove nothing.
    if (geteuid() != 0) {
        struct stat st {};
        ASSERT_EQ(stat((proc + "/environ").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "the service is dumpable";
    }
}

TEST(ServerProgram, RefusesABadStartWithAClearMessage) {
    struct Case {
        std::string command;
        int status;
        const char* message;
    };
    const std::string server = TARVEL_SERVER_PATH;
    const std::string demo = server + " --catalogue " + TARVEL_DEMO_CATALOGUE;
    const std::string accounts = std::string(" --accounts ") + TARVEL_DEMO_ACCOUNTS;
    // Status 2 goes with a command line that is wrong in itself, 1 with a start that fails on what
    // the options name. The env -u case removes an inherited accounts variable, which would
    // otherwise satisfy the service. The last host lies in a range reserved for documentation, so
    // no interface here should own it and the bind fails.
    const Case cases[] = {
        {server + " --port 0", 2, "--catalogue DIR is required"},
        {demo + " --password 570918", 2, "never from the command line"},
        {server + " --catalogue /nonexistent" + accounts, 1, "/nonexistent: not a directory"},
        {demo + " --accounts /nonexistent/accounts", 1, "/nonexistent/accounts: cannot be read"},
        {"env -u TARVEL_SERVER_ACCOUNTS " + demo, 1, "no accounts"},
        {demo + accounts + " --host 192.0.2.1 --port 0", 1, "cannot listen on 192.0.2.1"},
    };
    for (const auto& c : cases) {
        std::string errors;
        EXPECT_EQ(RunToEnd(c.command, &errors), c.status) << c.command << ": " << errors;
        EXPECT_NE(errors.find(c.message), std::string::npos) << c.command << ": " << errors;
    }
}

}  // namespace
