// Command-line handling of the simulated controller, in-process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/devsim/core_options.h"
#include "sim/devsim/sim_options.h"

namespace devsim {
namespace {

// The options are bound to the configuration before parsing, so values land directly in it. It
// starts with the caller's defaults, and options not given leave those alone.
bool ParseArgs(std::vector<std::string> args, CoreConfig* config, std::string* error) {
    OptionSet options;
    AddCoreOptions(options, *config);
    // Parsing expects the program name in the first place, as main receives it.
    std::vector<const char*> argv{"tarvel-devsim"};
    // The loop variable is a reference so that the pointers lead into args itself, which lives
    // until the parse is over. Pointers into loop copies would dangle.
    for (auto& a : args) argv.push_back(a.c_str());
    return options.Parse(static_cast<int>(argv.size()), argv.data(), error);
}

TEST(DevsimOptions, IdentityAndFaults) {
    CoreConfig c;
    std::string error;
    // The list mixes both ways of giving a value, after a space and after an equals sign, with
    // decimal and hexadecimal numbers and with flags that take none.
    ASSERT_TRUE(ParseArgs({"--type", "6", "--hw=0xABC", "--app-version", "30.255.7", "--loader-version", "2.9",
                           "--boot", "--group", "1", "--uid", "00:11:22:33:44:55:66:77:88:99:AA:BB", "--flag-a",
                           "--drop-every", "7", "--delay-ms", "15", "--stop-after", "100", "--leave-after", "5",
                           "--leave-for", "300", "--hangup-after", "0", "--no-uid-reply", "--trace", "/tmp/x"},
                          &c, &error))
        << error;
    EXPECT_EQ(c.state.deviceType, 6);
    EXPECT_EQ(c.state.hardwareVersion, 0xABC);
    // 30 is the highest major version an application can have, since 31 is refused below.
    EXPECT_EQ(c.state.appMajor, 30);
    EXPECT_EQ(c.state.appMinor, 255);
    EXPECT_EQ(c.state.appPatch, 7);
    EXPECT_EQ(c.state.loaderMajor, 2);
    EXPECT_EQ(c.state.loaderMinor, 9);
    EXPECT_TRUE(c.state.inBootLoader);
    EXPECT_EQ(c.state.group, 1);
    // The first and last bytes together show that the identifier is stored in the order written
    // and that the colons are skipped.
    EXPECT_EQ(c.state.uid[0], 0x00);
    EXPECT_EQ(c.state.uid[11], 0xBB);
    EXPECT_TRUE(c.state.flagA);
    EXPECT_EQ(c.faults.dropEvery, 7u);
    EXPECT_EQ(c.faults.delayMs, 15u);
    EXPECT_EQ(c.faults.stopAfter, 100u);
    EXPECT_EQ(c.faults.leaveAfter, 5u);
    EXPECT_EQ(c.faults.leaveForMs, 300u);
    // Zero is a real setting here, whereas --drop-every refuses it.
    EXPECT_EQ(c.faults.hangupAfter, 0);
    EXPECT_TRUE(c.behaviour.uidSilent);
    EXPECT_EQ(c.tracePath, "/tmp/x");
}

TEST(DevsimOptions, BadInputIsRefusedWithTheOptionNamed) {
    struct Case {
        std::vector<std::string> args;
        const char* errorMentions;
    };
    // Several values lie just past a limit: 256 does not fit a byte, 4096 is the first number
    // needing 13 bits, and address 32 is one above the highest five-bit value. The last few fail
    // in the parser's general rules and not in the check of a particular value.
    const Case cases[] = {
        {{"--type", "256"}, "--type"},
        {{"--hw", "4096"}, "--hw"},
        {{"--hw", "-1"}, "--hw"},
        {{"--app-version", "31.0.0"}, "--app-version"},  // 31 is the boot-loader mark
        {{"--app-version", "1.2"}, "--app-version"},
        {{"--app-version", "1.2.3.4"}, "--app-version"},
        {{"--app-version", "1..3"}, "--app-version"},
        {{"--loader-version", "1.x"}, "--loader-version"},
        {{"--uid", "0011"}, "--uid"},
        {{"--uid", "zz112233445566778899aabb"}, "--uid"},
        {{"--drop-every", "0"}, "--drop-every"},
        {{"--address", "32"}, "--address"},
        {{"--type"}, "needs a value"},
        {{"--boot=1"}, "takes no value"},
        {{"--no-such-thing"}, "unknown option --no-such-thing"},
        {{"stray"}, "unexpected argument"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so nothing set by an earlier parse carries over.
        CoreConfig config;
        std::string error;
        EXPECT_FALSE(ParseArgs(c.args, &config, &error)) << c.args[0];
        // Only part of the message is compared, so its wording may change as long as it still
        // names the option or the problem.
        EXPECT_NE(error.find(c.errorMentions), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace devsim
