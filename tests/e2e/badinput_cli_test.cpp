// Settings and versions that people get wrong, given to tarvel-cli: a clear
// message and the usage status, no login at the firmware service and
// nothing written into the controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "e2e_fixture.h"

namespace {

using namespace e2e;

struct BadInput {
    const char* name;
    // Replaces the value after this option of the normal change ("" = none).
    const char* option;
    std::string value;
    const char* message;
};

// The case by its name in test reports.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

const std::string kLongHost(128, 'h');

const BadInput kCases[] = {
    {"HostOver127Characters", "--cloud-host", kLongHost, "The host name is longer than 127 characters."},
    {"HostNotAscii", "--cloud-host", "s\xC3\xA9rver.example", "The host name may hold only ASCII"},
    {"HostWithASpace", "--cloud-host", "127.0.0.1 evil", "The host name may hold only ASCII"},
    {"HostEmpty", "--cloud-host", "", "The host name is empty."},
    {"PortZero", "--cloud-port", "0", "The port must be a number from 1 to 65535."},
    {"PortAbove65535", "--cloud-port", "65536", "The port must be a number from 1 to 65535."},
    {"PortFarAbove", "--cloud-port", "4294967297", "The port must be a number from 1 to 65535."},
    {"PortNegative", "--cloud-port", "-1", "The port must be a number from 1 to 65535."},
    {"PortNotANumber", "--cloud-port", "29x", "The port must be a number from 1 to 65535."},
    {"LinkPortZero", "--link-port", "0", "The port must be a number from 1 to 65535."},
    {"AccountOver32Characters", "--account", std::string(33, 'a'), "The account is longer than 32 characters."},
    // 33 characters of three bytes each: counted as characters, not bytes.
    {"AccountOver32WideCharacters", "--account",
     [] {
         std::string s;
         for (int i = 0; i < 33; ++i) s += "\xE7\x94\xA8";
         return s;
     }(),
     "The account is longer than 32 characters."},
    {"AccountEmpty", "--account", "", "The account is empty."},
    {"AccountWithAnEscape", "--account", "gu\x1B]0;owned\x07" "est", "The account holds control characters."},
    {"AccountWithAnOverride", "--account", "guest\xE2\x80\xAE", "The account holds control characters."},
    {"UnknownVersion", "flash", "9.9.9", "9.9.9"},
    {"MalformedVersion", "flash", "1.x", "1.x"},
};

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, RefusedWithNothingSent) {
#if !defined(TARVEL_CLI_PATH) || !defined(TARVEL_DEVSIM_PATH) || !defined(TARVEL_SERVER_PATH)
    GTEST_SKIP() << "the simulators or tarvel-cli are not built";
#else
    const BadInput& c = GetParam();
    TempDir dir;
    Server server;
    Devsim devsim;
    ASSERT_TRUE(server.Start(dir));
    ASSERT_TRUE(devsim.Start(dir, {"--type", "2", "--flash-out", dir.Path("flash.bin")})) << devsim.Error();
    CliRun run = FlashRun(dir, server.Port(), devsim.Port(), "2.0.1");
    auto at = std::find(run.args.begin(), run.args.end(), std::string(c.option));
    ASSERT_NE(at, run.args.end());
    *(at + 1) = c.value;
    run.args.insert(run.args.begin(), {"--timeout", "20"});
    Child cli;
    ASSERT_TRUE(StartCli(cli, dir, run));
    const int status = cli.Wait(kChangeTimeout);
    ASSERT_GE(status, 0) << "tarvel-cli did not end";
    EXPECT_EQ(status, 2) << cli.Out() << cli.Err();
    EXPECT_NE(cli.Err().find(c.message), std::string::npos) << cli.Err();
    devsim.Stop();
    EXPECT_TRUE(ReadFile(dir.Path("flash.bin")).empty()) << "the controller was written";
    const std::string log = server.Log();
    EXPECT_EQ(log.find("package"), std::string::npos) << log;
    // A version is only known to be missing once the catalogue is read;
    // a refused setting never reaches the service.
    if (std::string(c.option) != "flash") {
        EXPECT_FALSE(server.SawLogin()) << log;
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(People, BadInputTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Values in the environment for one run that are refused end the run before
// anything is sent; the message names the variable, never a password. The
// option that gives the same setting (none for the password) is left out of
// the run here: an option wins over the variable (below).
struct BadEnvironment {
    const char* name;
    const char* variable;
    std::string value;
    const char* message;
    const char* option;
};

// The case by its name in test reports.
void PrintTo(const BadEnvironment& c, std::ostream* os) { *os << c.name; }

const BadEnvironment kEnvironmentCases[] = {
    {"HostOver127Characters", "TARVEL_CLOUD_HOST", kLongHost, "longer than 127 characters", "--cloud-host"},
    {"HostNotAscii", "TARVEL_CLOUD_HOST", "h\xC3\xB4te", "only ASCII", "--cloud-host"},
    {"PortAbove65535", "TARVEL_CLOUD_PORT", "70000", "from 1 to 65535", "--cloud-port"},
    {"PortZero", "TARVEL_CLOUD_PORT", "0", "from 1 to 65535", "--cloud-port"},
    {"AccountOver32Characters", "TARVEL_CLOUD_ACCOUNT", std::string(33, 'a'), "longer than 32 characters",
     "--account"},
    {"AccountWithControlCharacters", "TARVEL_CLOUD_ACCOUNT", "gu\x1B[2Jest", "holds control characters",
     "--account"},
    {"PasswordOver32Characters", "TARVEL_CLOUD_PASSWORD", std::string(33, 'p'), "longer than 32 characters",
     nullptr},
};

// Drops `option` and its value from the arguments.
void DropOption(std::vector<std::string>* args, const char* option) {
    if (!option) return;
    const auto at = std::find(args->begin(), args->end(), std::string(option));
    if (at != args->end()) args->erase(at, at + 2);
}

class BadEnvironmentTest : public ::testing::TestWithParam<BadEnvironment> {};

TEST_P(BadEnvironmentTest, RefusedBeforeAnythingIsSent) {
#if !defined(TARVEL_CLI_PATH) || !defined(TARVEL_DEVSIM_PATH) || !defined(TARVEL_SERVER_PATH)
    GTEST_SKIP() << "the simulators or tarvel-cli are not built";
#else
    const BadEnvironment& c = GetParam();
    TempDir dir;
    Server server;
    Devsim devsim;
    ASSERT_TRUE(server.Start(dir));
    ASSERT_TRUE(devsim.Start(dir, {"--type", "2", "--flash-out", dir.Path("flash.bin")})) << devsim.Error();
    CliRun run = FlashRun(dir, server.Port(), devsim.Port(), "2.0.1");
    DropOption(&run.args, c.option);
    const std::string name = std::string(c.variable) + "=";
    std::erase_if(run.env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    run.env.push_back(name + c.value);
    Child cli;
    ASSERT_TRUE(StartCli(cli, dir, run));
    const int status = cli.Wait(kChangeTimeout);
    ASSERT_GE(status, 0) << "tarvel-cli did not end";
    EXPECT_EQ(status, 2) << cli.Out() << cli.Err();
    EXPECT_NE(cli.Err().find(c.variable), std::string::npos) << cli.Err();
    EXPECT_NE(cli.Err().find(c.message), std::string::npos) << cli.Err();
    if (std::string(c.variable) == "TARVEL_CLOUD_PASSWORD") {
        EXPECT_EQ((cli.Out() + cli.Err()).find(c.value), std::string::npos) << "the password was shown";
    }
    devsim.Stop();
    EXPECT_TRUE(ReadFile(dir.Path("flash.bin")).empty()) << "the controller was written";
    EXPECT_FALSE(server.SawLogin()) << server.Log();
#endif
}

INSTANTIATE_TEST_SUITE_P(People, BadEnvironmentTest, ::testing::ValuesIn(kEnvironmentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An option wins over the variable of the same setting, even one that would
// be refused: the run lists the catalogue with the option's value.
struct OptionOverBadVariable {
    const char* name;
    const char* variable;
    const char* value;
};

void PrintTo(const OptionOverBadVariable& c, std::ostream* os) { *os << c.name; }

const OptionOverBadVariable kOptionCases[] = {
    {"Host", "TARVEL_CLOUD_HOST", "bad host"},
    {"Port", "TARVEL_CLOUD_PORT", "0"},
    {"Account", "TARVEL_CLOUD_ACCOUNT", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    {"LinkPort", "TARVEL_LINK_PORT", "70000"},
};

class OptionOverBadVariableTest : public ::testing::TestWithParam<OptionOverBadVariable> {};

TEST_P(OptionOverBadVariableTest, TheOptionIsUsed) {
#if !defined(TARVEL_CLI_PATH) || !defined(TARVEL_DEVSIM_PATH) || !defined(TARVEL_SERVER_PATH)
    GTEST_SKIP() << "the simulators or tarvel-cli are not built";
#else
    const OptionOverBadVariable& c = GetParam();
    TempDir dir;
    Server server;
    Devsim devsim;
    ASSERT_TRUE(server.Start(dir));
    ASSERT_TRUE(devsim.Start(dir, {"--type", "2"})) << devsim.Error();
    CliRun run = FlashRun(dir, server.Port(), devsim.Port(), "2.0.1");
    run.args.resize(run.args.size() - 2);
    run.args.push_back("list");
    run.env.push_back(std::string(c.variable) + "=" + c.value);
    Child cli;
    ASSERT_TRUE(StartCli(cli, dir, run));
    const int status = cli.Wait(kChangeTimeout);
    ASSERT_GE(status, 0) << "tarvel-cli did not end";
    EXPECT_EQ(status, 0) << cli.Out() << cli.Err();
    EXPECT_EQ(cli.Err().find(c.variable), std::string::npos) << cli.Err();
    EXPECT_TRUE(server.SawLogin()) << server.Log();
#endif
}

INSTANTIATE_TEST_SUITE_P(People, OptionOverBadVariableTest, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused variable stops only the commands that use its setting: history
// reads none, adapters only the adapter, and status, flash --file and a
// download for a named device none of the others' (status and flash --file
// never log in). The settings come from the environment here, since an
// option would win over the variable.
struct UnusedVariable {
    const char* name;
    const char* variable;
    const char* value;
    std::vector<std::string> command;
    int status;
};

void PrintTo(const UnusedVariable& c, std::ostream* os) { *os << c.name; }

const UnusedVariable kUnusedCases[] = {
    {"HistoryWithABadServicePort", "TARVEL_CLOUD_PORT", "0", {"history"}, 0},
    {"HistoryWithABadAdapter", "TARVEL_ADAPTER", "tcp:0", {"history"}, 0},
    {"HistoryWithABadAccount", "TARVEL_CLOUD_ACCOUNT", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", {"history"}, 0},
    {"AdaptersWithABadServicePort", "TARVEL_CLOUD_PORT", "0", {"adapters"}, 0},
    {"AdaptersWithABadLinkPort", "TARVEL_LINK_PORT", "70000", {"adapters"}, 0},
    {"AdaptersWithABadAdapter", "TARVEL_ADAPTER", "tcp:0", {"adapters"}, 2},
    {"StatusWithABadServiceHost", "TARVEL_CLOUD_HOST", "bad host", {"status"}, 0},
    {"StatusWithABadPassword", "TARVEL_CLOUD_PASSWORD", "ppppppppppppppppppppppppppppppppp", {"status"}, 0},
    {"StatusWithABadAdapter", "TARVEL_ADAPTER", "tcp:0", {"status"}, 2},
    {"DownloadForANamedDeviceWithABadLinkPort", "TARVEL_LINK_PORT", "0",
     {"download", "2.0.1", "--type", "2", "--hw", "257", "--output", "p.zip"}, 0},
    {"ListWithABadLinkPort", "TARVEL_LINK_PORT", "0", {"list"}, 2},
};

// The firmware service, a type-2 controller and an empty sysfs tree (no
// adapter of this machine takes part), each setting of the run given by
// its variable.
class UnusedVariableTest : public ::testing::TestWithParam<UnusedVariable> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start(dir_));
        ASSERT_TRUE(devsim_.Start(dir_, {"--type", "2"})) << devsim_.Error();
        std::filesystem::create_directories(dir_.Path("sys"));
        run_ = FlashRun(dir_, server_.Port(), devsim_.Port(), "2.0.1");
        run_.env.insert(run_.env.end(),
                        {"TARVEL_CLOUD_HOST=127.0.0.1", "TARVEL_CLOUD_PORT=" + std::to_string(server_.Port()),
                         "TARVEL_CLOUD_ACCOUNT=" + DemoAccount(), "TARVEL_LINK_PORT=" + std::to_string(devsim_.Port()),
                         "TARVEL_SYSFS_ROOT=" + dir_.Path("sys")});
    }

    TempDir dir_;
    Server server_;
    Devsim devsim_;
    CliRun run_;
};

TEST_P(UnusedVariableTest, StopsOnlyTheCommandsThatUseIt) {
#if !defined(TARVEL_CLI_PATH) || !defined(TARVEL_DEVSIM_PATH) || !defined(TARVEL_SERVER_PATH)
    GTEST_SKIP() << "the simulators or tarvel-cli are not built";
#else
    const UnusedVariable& c = GetParam();
    run_.args = {"--timeout", "20"};
    for (const std::string& a : c.command) run_.args.push_back(a == "p.zip" ? dir_.Path("p.zip") : a);
    const std::string name = std::string(c.variable) + "=";
    std::erase_if(run_.env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    run_.env.push_back(name + c.value);
    Child cli;
    ASSERT_TRUE(StartCli(cli, dir_, run_));
    const int status = cli.Wait(kChangeTimeout);
    ASSERT_GE(status, 0) << "tarvel-cli did not end";
    EXPECT_EQ(status, c.status) << cli.Out() << cli.Err();
    // Refused: the variable is named; else it is not even looked at.
    EXPECT_EQ(cli.Err().find(c.variable) != std::string::npos, c.status == 2) << cli.Err();
    if (c.command.front() == "status") EXPECT_FALSE(server_.SawLogin()) << "status logged in: " << server_.Log();
#endif
}

INSTANTIATE_TEST_SUITE_P(People, UnusedVariableTest, ::testing::ValuesIn(kUnusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty account in the settings file means no login: a command that needs
// the service ends at once with the reason, before anything is sent.
TEST(EmptyLogin, ACommandThatNeedsTheServiceEndsAtOnce) {
#if !defined(TARVEL_CLI_PATH) || !defined(TARVEL_DEVSIM_PATH) || !defined(TARVEL_SERVER_PATH)
    GTEST_SKIP() << "the simulators or tarvel-cli are not built";
#else
    TempDir dir;
    Server server;
    Devsim devsim;
    ASSERT_TRUE(server.Start(dir));
    ASSERT_TRUE(devsim.Start(dir, {"--type", "2"})) << devsim.Error();
    std::filesystem::create_directories(dir.Path("config/tarvel"));
    std::ofstream(dir.Path("config/tarvel/tarvel.ini")) << "[General]\ncloudAccount=\n";
    CliRun run = FlashRun(dir, server.Port(), devsim.Port(), "2.0.1");
    DropOption(&run.args, "--account");
    run.args.resize(run.args.size() - 2);
    run.args.push_back("list");
    Child cli;
    ASSERT_TRUE(StartCli(cli, dir, run));
    const int status = cli.Wait(kChangeTimeout);
    ASSERT_GE(status, 0) << "tarvel-cli did not end";
    EXPECT_EQ(status, 2) << cli.Out() << cli.Err();
    EXPECT_NE(cli.Err().find("No account is set"), std::string::npos) << cli.Err();
    EXPECT_FALSE(server.SawLogin()) << server.Log();
#endif
}

}  // namespace
