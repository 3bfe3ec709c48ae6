/*
 * Checks how command line arguments become a CliOptions and what is done with it afterwards.
 * ParseCliOptions returns an empty string on success and otherwise the message for the user, so
 * the tests compare that string first and look at the fields only when it is empty.
 * ApplyCliOptions then carries the parsed values over into a TarvelSettings, and CliExitStatus
 * combines the parsed command with a status and a signal number. No process, server or device is
 * needed. Tests that parse several times reset the options in between, so that no value of an
 * earlier parse can satisfy a later check.
 */
#include "app/cli/cli_options.h"

#include <gtest/gtest.h>

#include "app/cli/cli_commands.h"
#include "language_scope.h"

namespace {

// Flags may stand before or after the command, and a version is kept as typed: "1.02.03" is not
// shortened to "1.2.3".
TEST(CliOptions, Commands) {
    struct Case {
        std::vector<std::string> args;
        const char* command;
        const char* version;
    };
    const Case cases[] = {
        {{"status"}, "status", ""},
        {{"list", "--json"}, "list", ""},
        {{"describe", "1.2.3"}, "describe", "1.2.3"},
        {{"--yes", "flash", "1.02.03"}, "flash", "1.02.03"},
    };
    for (const Case& c : cases) {
        CliOptions o;
        ASSERT_EQ(ParseCliOptions(c.args, &o), "") << c.command;
        EXPECT_EQ(o.command, c.command);
        EXPECT_EQ(o.version, c.version);
    }
}

TEST(CliOptions, ValuesInBothSpellings) {
    CliOptions o;
    // Mixes "--name value" with "--name=value" in one call. A failure has to stop the test here,
    // because the checks below dereference values that are set only by a successful parse.
    ASSERT_EQ(ParseCliOptions({"--cloud-host", "fw.example.net", "--cloud-port=4000", "--account", "bob",
                               "--link-port=9000", "--serial", "/dev/pts/3", "--timeout=5", "--debug-builds",
                               "--json", "--yes", "list"},
                              &o),
              "");
    EXPECT_EQ(*o.cloudHost, "fw.example.net");
    EXPECT_EQ(*o.cloudPort, 4000);
    EXPECT_EQ(*o.account, "bob");
    EXPECT_EQ(*o.linkPort, 9000);
    EXPECT_EQ(*o.serialPath, "/dev/pts/3");
    EXPECT_EQ(o.timeoutSeconds, 5);
    EXPECT_TRUE(o.debugBuilds && o.json && o.yes);

    TarvelSettings s;
    ApplyCliOptions(o, &s);
    EXPECT_EQ(s.cloudHost, "fw.example.net");
    EXPECT_EQ(s.cloudPort, 4000);
    EXPECT_EQ(s.cloudAccount, "bob");
    // No argument above gives a password, so applying the options has to leave this one in place.
    EXPECT_EQ(s.cloudPassword, "570918");
    EXPECT_EQ(s.link.linkServicePort, 9000);
    EXPECT_EQ(s.link.serialPort, "/dev/pts/3");
}

TEST(CliOptions, UsageErrors) {
    // Each entry is meant to be refused for one reason, with limits tried just outside the range:
    // ports 0 and 65536 around 1 to 65535, and an account of 33 characters where 32 are allowed.
    // When adding a case, keep the rest of it valid, or it may be refused for something else.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"flash"},
        {"describe"},
        {"status", "extra"},
        {"flash", "1.2.3", "1.2.4"},
        {"--cloud-port", "0", "list"},
        {"--cloud-port", "65536", "list"},
        {"--cloud-port=abc", "list"},
        {"--link-port", "-1", "list"},
        {"--timeout", "0", "list"},
        {"--timeout=1x", "list"},
        {"--cloud-host", std::string(128, 'a'), "list"},
        {"--cloud-host", "bad host", "list"},
        {"--account", std::string(33, 'a'), "list"},
        {"--password", "secret", "list"},
        {"--password=secret", "list"},
        {"--yes=1", "list"},
        {"--cloud-host"},
        {"--nope", "list"},
        // The package file and history commands.
        {"download", "2.0.1"},
        {"download", "--output", "f.zip"},
        {"download", "2.0.1", "--output", "f.zip", "--type", "2"},
        {"download", "2.0.1", "--output", "f.zip", "--hw", "5"},
        {"download", "2.0.1", "--output", "f.zip", "--type", "256", "--hw", "5"},
        {"download", "2.0.1", "--output", "f.zip", "--type", "2", "--hw", "0x1000"},
        {"download", "2.0.1", "--output", "f.zip", "--type", "-1", "--hw", "5"},
        {"download", "2.0.1", "--output", "", "--type", "2", "--hw", "5"},
        {"flash", "2.0.1", "--file", "f.zip"},
        {"flash", "--file", ""},
        {"list", "--file", "f.zip"},
        {"flash", "2.0.1", "--output", "f.zip"},
        {"status", "--type", "2", "--hw", "5"},
        {"history", "extra"},
        {"history", "--limit", "0"},
        {"history", "--limit", "x"},
        {"list", "--limit", "3"},
    };
    for (const auto& args : cases) {
        CliOptions o;
        std::string joined;
        // The joined arguments identify the entry that was wrongly accepted.
        for (const auto& a : args) joined += a + " ";
        EXPECT_NE(ParseCliOptions(args, &o), "") << joined;
    }
}

// A refused setting speaks the user's language as the window's checks do;
// the other usage errors are English in both. An option of any length is
// named whole.
TEST(CliOptions, RefusalsInTheUsersLanguage) {
    struct Case {
        std::vector<std::string> args;
        const char* english;
        const char* chinese;
    };
    // 2002 characters with the dashes, so a message built in a short buffer would be cut and fail
    // the last check.
    const std::string longOption = "--" + std::string(2000, 'x');
    const Case cases[] = {
        {{"--cloud-port", "0", "list"}, "--cloud-port: The port must be a number from 1 to 65535.",
         "--cloud-port: 端口必须是 1 到 65535 之间的数字。"},
        {{"--cloud-host", "bad host", "list"},
         "--cloud-host: The host name may hold only ASCII letters, digits, dots and dashes.",
         "--cloud-host: 主机名只能包含 ASCII 字母、数字、点和连字符。"},
        {{"--account", std::string(33, 'a'), "list"}, "--account: The account is longer than 32 characters.",
         "--account: 账号超过 32 个字符。"},
        {{"--nope", "list"}, "Unknown option --nope.", "Unknown option --nope."},
        {{"flash"}, "flash needs a VERSION or --file FILE.", "flash needs a VERSION or --file FILE."},
    };
    for (const Case& c : cases) {
        CliOptions english, chinese;
        EXPECT_EQ(ParseCliOptions(c.args, &english), c.english);
        // The English parse has to come before this object exists. It lives until the end of the
        // loop body, so the next case starts in English again.
        const LanguageScope inChinese(true);
        EXPECT_EQ(ParseCliOptions(c.args, &chinese), c.chinese);
    }
    CliOptions o;
    EXPECT_EQ(ParseCliOptions({longOption, "list"}, &o), "Unknown option " + longOption + ".");
}

TEST(CliOptions, PackageAndHistoryCommands) {
    CliOptions o;
    ASSERT_EQ(ParseCliOptions({"download", "2.0.1", "--output=p.zip", "--type", "2", "--hw", "0x101"}, &o), "");
    EXPECT_EQ(o.command, "download");
    EXPECT_EQ(o.version, "2.0.1");
    EXPECT_EQ(o.output, "p.zip");
    EXPECT_EQ(*o.deviceType, 2);
    // The hardware version may be given in hexadecimal; 0x101 is 257.
    EXPECT_EQ(*o.hardwareVersion, 0x101);

    o = {};
    ASSERT_EQ(ParseCliOptions({"--yes", "flash", "--file", "p.zip"}, &o), "");
    EXPECT_EQ(o.command, "flash");
    EXPECT_EQ(o.packageFile, "p.zip");
    // A package file takes the place of the version, which stays empty.
    EXPECT_EQ(o.version, "");

    o = {};
    ASSERT_EQ(ParseCliOptions({"history", "--json", "--limit", "5"}, &o), "");
    EXPECT_EQ(o.limit, 5u);
    EXPECT_TRUE(o.json);
}

TEST(CliOptions, LogOptions) {
    CliOptions o;
    ASSERT_EQ(ParseCliOptions({"--verbose", "--log", "run.log", "status"}, &o), "");
    EXPECT_TRUE(o.verbose);
    // --verbose does not switch on --trace.
    EXPECT_FALSE(o.trace);
    EXPECT_EQ(o.logFile, "run.log");
    o = {};
    // The arguments arrive already split, so a space inside a value belongs to the file name.
    ASSERT_EQ(ParseCliOptions({"--trace", "--log=a b.log", "list"}, &o), "");
    EXPECT_TRUE(o.trace);
    EXPECT_EQ(o.logFile, "a b.log");
    // An empty value, a missing value at the end of the line, and a value given to a flag that
    // takes none.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--log", "", "status"},
                                                std::vector<std::string>{"status", "--log"},
                                                std::vector<std::string>{"--verbose=1", "status"}}) {
        o = {};
        EXPECT_NE(ParseCliOptions(bad, &o), "") << bad[0];
    }
}

TEST(CliOptions, ProductionLineRuns) {
    CliOptions o;
    ASSERT_EQ(ParseCliOptions({"--yes", "flash", "2.0.1", "--repeat", "--count", "3"}, &o), "");
    EXPECT_TRUE(o.repeat);
    EXPECT_EQ(o.count, 3u);
    o = {};
    ASSERT_EQ(ParseCliOptions({"flash", "--file", "p.zip", "--repeat"}, &o), "");
    EXPECT_TRUE(o.repeat);
    // Zero stands for no limit, which is why an explicit --count 0 is refused below.
    EXPECT_EQ(o.count, 0u) << "until interrupted";
    // --repeat belongs to flash and not to list, and flash takes --count only together with
    // --repeat.
    const std::vector<std::vector<std::string>> bad = {
        {"list", "--repeat"},
        {"flash", "2.0.1", "--count", "3"},
        {"flash", "2.0.1", "--repeat", "--count", "0"},
        {"flash", "2.0.1", "--repeat", "--count", "x"},
        {"flash", "2.0.1", "--repeat=1"},
    };
    for (const auto& args : bad) {
        o = {};
        EXPECT_NE(ParseCliOptions(args, &o), "") << args[1] << " " << args.back();
    }
}

// What a signal makes of a command's status: 128 + the signal, except for
// a production line that Ctrl+C ended between units and a download whose
// file was written (the status must not deny a file that is there).
TEST(CliOptions, ExitStatusAfterASignal) {
    // A signal of 0 means that none arrived, and the status then passes through unchanged.
    struct Case {
        std::vector<std::string> args;
        int status, signal, exit;
    };
    // Signal 2 gives 128 + 2 = 130 and signal 15 gives 143. A download keeps its status only when
    // it succeeded; a failed one wrote no file to speak for. A repeated flash keeps even
    // kExitFailed after signal 2, but kExitSignalled becomes 130, and signal 15 gives 143 even
    // after kExitOk. line behaves like a repeated flash without needing --repeat.
    const Case cases[] = {
        {{"list"}, kExitOk, 0, kExitOk},
        {{"list"}, kExitOk, 2, 130},
        {{"flash", "2.0.1"}, kExitFailed, 15, 143},
        {{"download", "2.0.1", "--output", "p.zip"}, kExitOk, 2, kExitOk},
        {{"download", "2.0.1", "--output", "p.zip"}, kExitFailed, 2, 130},
        {{"download", "2.0.1", "--output", "p.zip"}, kExitTimeout, 15, 143},
        {{"flash", "2.0.1", "--repeat"}, kExitFailed, 2, kExitFailed},
        {{"flash", "2.0.1", "--repeat"}, kExitSignalled, 2, 130},
        {{"flash", "2.0.1", "--repeat"}, kExitOk, 15, 143},
        {{"line", "2.0.1"}, kExitOk, 2, kExitOk},
    };
    for (const Case& c : cases) {
        CliOptions o;
        ASSERT_EQ(ParseCliOptions(c.args, &o), "");
        EXPECT_EQ(CliExitStatus(o, c.status, c.signal), c.exit) << c.args[0] << " " << c.status << " " << c.signal;
    }
}

TEST(CliOptions, AdaptersAndLines) {
    CliOptions o;
    // The spaces around the selector are trimmed off.
    ASSERT_EQ(ParseCliOptions({"--adapter", " 1-2.3 ", "--yes", "flash", "2.0.1", "--repeat"}, &o), "");
    EXPECT_EQ(o.adapters, std::vector<std::string>{"1-2.3"});
    TarvelSettings s;
    ApplyCliOptions(o, &s);
    EXPECT_EQ(s.link.adapter, "1-2.3");

    o = {};
    ASSERT_EQ(ParseCliOptions({"adapters", "--json"}, &o), "");
    EXPECT_EQ(o.command, "adapters");

    o = {};
    ASSERT_EQ(ParseCliOptions({"line", "2.0.1", "--yes", "--count", "1", "--adapter", "/dev/pts/3", "--adapter=VX-7"},
                              &o),
              "");
    EXPECT_EQ(o.command, "line");
    EXPECT_EQ(o.version, "2.0.1");
    EXPECT_EQ(o.count, 1u);
    EXPECT_EQ(o.adapters, (std::vector<std::string>{"/dev/pts/3", "VX-7"}));
    // Each run of the line gets its own; the line's settings name none.
    s = {};
    ApplyCliOptions(o, &s);
    EXPECT_EQ(s.link.adapter, "");

    o = {};
    // line needs no --adapter, and like flash it takes a package file in place of a version.
    ASSERT_EQ(ParseCliOptions({"line", "--file", "p.zip"}, &o), "");
    EXPECT_EQ(o.packageFile, "p.zip");

    // --serial names the port for the run, over a stored choice.
    o = {};
    ASSERT_EQ(ParseCliOptions({"--serial", "/dev/pts/4", "status"}, &o), "");
    s = {};
    // Stands for a choice stored earlier; if it survived, the settings would name both an adapter
    // and a serial port.
    s.link.adapter = "1-2.3";
    ApplyCliOptions(o, &s);
    EXPECT_EQ(s.link.adapter, "");
    EXPECT_EQ(s.link.serialPort, "/dev/pts/4");

    // Only line may name several adapters, and --adapter excludes --serial. line needs either a
    // version or a file but not both, and it refuses --repeat and --serial.
    const std::vector<std::vector<std::string>> bad = {
        {"--adapter", "", "status"},
        {"--adapter", "tcp:0", "status"},
        {"--adapter", "1-1", "--adapter", "1-2", "status"},
        {"--adapter", "1-1", "--serial", "/dev/pts/3", "status"},
        {"line"},
        {"line", "2.0.1", "--file", "p.zip"},
        {"line", "2.0.1", "--repeat"},
        {"line", "2.0.1", "--serial", "/dev/pts/3"},
        {"adapters", "extra"},
        {"status", "--count", "2"},
    };
    for (const auto& args : bad) {
        o = {};
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_NE(ParseCliOptions(args, &o), "") << joined;
    }
}

TEST(CliOptions, HelpAndVersionNeedNoCommand) {
    // These flags parse without a command, although an empty argument list is a usage error.
    for (const char* flag : {"--help", "-h", "--version"}) {
        CliOptions o;
        EXPECT_EQ(ParseCliOptions({flag}, &o), "") << flag;
    }
}

TEST(CliOptions, PasswordNeverComesFromTheCommandLine) {
    CliOptions o;
    // The message has to point to the environment variable without repeating the value typed,
    // since error text ends up on screens and in logs.
    const std::string problem = ParseCliOptions({"--password", "hunter2", "list"}, &o);
    EXPECT_NE(problem.find("TARVEL_CLOUD_PASSWORD"), std::string::npos);
    EXPECT_EQ(problem.find("hunter2"), std::string::npos);
}

}  // namespace
