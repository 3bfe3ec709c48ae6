// The bash completion of tarvel-cli, run in bash against the real program:
// commands and options, the versions of a quiet list when a controller and
// the service are there (with the options typed so far), and nothing at all
// when they are not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "sim_process_fixture.h"

#if defined(TARVEL_CLI_PATH) && defined(TARVEL_SERVER_PATH) && defined(TARVEL_DEVSIM_PATH)

namespace {

const std::string kCatalogue = std::string(TARVEL_BINARY_DIR) + "/sim/server/demo-catalogue";
const std::string kAccounts = std::string(TARVEL_BINARY_DIR) + "/sim/server/demo-accounts";
const std::string kCompletion = std::string(TARVEL_SOURCE_DIR) + "/packaging/completion/tarvel-cli";

// Each test gets its own server and device simulator, both started in SetUp; Complete then sources
// the completion script in a fresh bash and returns what it would offer.
class CliCompletion : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = FreshDirectory("cli_completion");
        // The completion runs tarvel-cli by its name, from the PATH.
        ASSERT_EQ(symlink(TARVEL_CLI_PATH, (dir_ + "/tarvel-cli").c_str()), 0);
        std::string line;
        // Port 0 has the system pick a free port, so parallel runs do not collide; the real number
        // is read from the "listening " line.
        ASSERT_TRUE(server_.Start(TARVEL_SERVER_PATH,
                                  {"--catalogue", kCatalogue, "--accounts", kAccounts, "--port", "0", "--quiet"},
                                  "listening ", &line));
        serverPort_ = PortOfLine(line);
        ASSERT_TRUE(device_.Start(TARVEL_DEVSIM_PATH, {"--type", "2", "--hw", "1", "--port", "0"}, "listening ", &line));
        devicePort_ = PortOfLine(line);
    }

    // The words of the command line; the last is the one being completed.
    RunResult Complete(const std::vector<std::string>& words, int linkPort) {
        std::string array;
        // Single quotes keep an empty word as an element of its own: flash and an empty word
        // become 'flash' ''. A word must not itself contain a single quote.
        for (const std::string& w : words) array += " '" + w + "'";
        // Does by hand what bash does on Tab: COMP_WORDS[0] is the program, so words.size() is the
        // index of the last word, 2 for flash and an empty one.
        const std::string script = "source '" + kCompletion + "'; COMP_WORDS=(tarvel-cli" + array +
                                   "); COMP_CWORD=" + std::to_string(words.size()) +
                                   "; _tarvel_cli; printf '%s\\n' \"${COMPREPLY[@]}\"";
        // The test's directory comes first in PATH so that the link made in SetUp is found, and
        // the XDG directories point there too, away from the user's files.
        return RunProgram("/bin/bash", {"--norc", "--noprofile", "-c", script},
                          {"PATH=" + dir_ + ":/usr/bin:/bin", "TARVEL_CLOUD_HOST=127.0.0.1",
                           "TARVEL_CLOUD_PORT=" + std::to_string(serverPort_), "TARVEL_CLOUD_ACCOUNT=guest",
                           "TARVEL_CLOUD_PASSWORD=570918", "TARVEL_LINK_PORT=" + std::to_string(linkPort),
                           "XDG_CONFIG_HOME=" + dir_, "XDG_STATE_HOME=" + dir_, "LANG=C"},
                          "", 20000);
    }

    SimProcess server_, device_;
    int serverPort_ = 0, devicePort_ = 0;
    std::string dir_;
};

TEST_F(CliCompletion, CommandsOptionsAndVersions) {
    const struct {
        const char* name;
        std::vector<std::string> words;
        // True passes the device's port in TARVEL_LINK_PORT; false passes port 1, so the
        // controller can be reached only through a port typed among the words.
        bool deviceThere;
        // Expected output, one word a line and in this order; the -y case is checked only in part.
        std::string offered;
    } cases[] = {
        {"a command", {"fl"}, true, "flash\n"},
        {"the new options", {"--tr"}, true, "--trace\n"},
        {"the short ones", {"-"}, true, "-y\n"},
        {"versions of the controller", {"flash", ""}, true, "2.0.1\n1.2.0\n1.0.0\n"},
        {"versions that begin so", {"describe", "1."}, true, "1.2.0\n1.0.0\n"},
        {"the link port typed so far", {"--link-port", "PORT", "flash", ""}, false, "2.0.1\n1.2.0\n1.0.0\n"},
        {"no controller: nothing", {"flash", ""}, false, ""},
        {"nothing after a command", {"status", ""}, true, ""},
        {"the line of several adapters", {"lin"}, true, "line\n"},
        {"versions after line", {"line", ""}, true, "2.0.1\n1.2.0\n1.0.0\n"},
        {"an adapter: the link service", {"--adapter", "tc"}, true, "tcp:\n"},
        {"the link service chosen for the versions", {"--adapter", "tcp:PORT", "flash", ""}, false,
         "2.0.1\n1.2.0\n1.0.0\n"},
    };
    for (const auto& c : cases) {
        // A copy, because the device's port is known only at run time and replaces the PORT
        // placeholders here.
        std::vector<std::string> words = c.words;
        for (std::string& w : words)
            if (w == "PORT") w = std::to_string(devicePort_);
            else if (w == "tcp:PORT") w = "tcp:" + std::to_string(devicePort_);
        const RunResult r = Complete(words, c.deviceThere ? devicePort_ : 1);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        // A lone dash offers several short options, so only the presence of -y and -h is checked,
        // not the whole list.
        if (c.offered == "-y\n") {
            EXPECT_NE(r.out.find(c.offered), std::string::npos) << c.name << "\n" << r.out;
            EXPECT_NE(r.out.find("-h\n"), std::string::npos) << c.name << "\n" << r.out;
        } else {
            // An empty list comes out as a lone newline, because printf runs its format once even
            // without arguments.
            EXPECT_EQ(r.out, c.offered.empty() ? "\n" : c.offered) << c.name;
        }
        EXPECT_EQ(r.err, "") << c.name << ": the completion must stay quiet";
    }
}

}  // namespace

#endif
