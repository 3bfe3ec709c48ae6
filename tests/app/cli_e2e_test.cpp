// tarvel-cli end to end against tarvel-server with its demo catalogue and
// tarvel-devsim behind the local link service: the commands, their output,
// the exit statuses, and what ends up in the simulated controller.
#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/text_width.h"
#include "tarvel_version.h"
#include "sim_process_fixture.h"

#if defined(TARVEL_CLI_PATH) && defined(TARVEL_SERVER_PATH) && defined(TARVEL_DEVSIM_PATH)

namespace {

const std::string kCatalogue = std::string(TARVEL_BINARY_DIR) + "/sim/server/demo-catalogue";
const std::string kAccounts = std::string(TARVEL_BINARY_DIR) + "/sim/server/demo-accounts";

std::string BuildFile(int type, int hardware, const std::string& version, const char* file) {
    return kCatalogue + "/type-" + std::to_string(type) + "/hw-" + std::to_string(hardware) + "/" + version + "/" +
           file;
}

// True when `written` begins with the whole of `expected` (a controller's
// flash is kept in whole blocks, so the rest is padding).
bool Holds(const std::string& written, const std::string& expected) {
    return !expected.empty() && written.size() >= expected.size() && written.compare(0, expected.size(), expected) == 0;
}

class CliE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new SimProcess;
        std::string line;
        ASSERT_TRUE(server_->Start(TARVEL_SERVER_PATH, {"--catalogue", kCatalogue, "--accounts", kAccounts, "--port",
                                                        "0", "--quiet"},
                                   "listening ", &line));
        serverPort_ = PortOfLine(line);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override { dir_ = FreshDirectory("cli_e2e"); }

    // A simulated controller with these options; its flash and resource
    // store are written into the test's directory.
    void StartDevice(const std::vector<std::string>& options) {
        std::vector<std::string> args = options;
        args.insert(args.end(),
                    {"--port", "0", "--flash-out", dir_ + "/flash.bin", "--resource-out", dir_ + "/resource.bin"});
        std::string line;
        ASSERT_TRUE(device_.Start(TARVEL_DEVSIM_PATH, args, "listening ", &line));
        devicePort_ = PortOfLine(line);
    }

    // `extraEnv` entries come last and so win over the ones here.
    RunResult Cli(std::vector<std::string> args, const std::string& input = "", int cloudPort = -1,
                  const std::string& lang = "C", const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> all = {"--timeout", "20"};
        all.insert(all.end(), args.begin(), args.end());
        const std::vector<std::string> env = {
            "TARVEL_CLOUD_HOST=127.0.0.1",
            "TARVEL_CLOUD_PORT=" + std::to_string(cloudPort < 0 ? serverPort_ : cloudPort),
            "TARVEL_CLOUD_ACCOUNT=guest",
            "TARVEL_CLOUD_PASSWORD=570918",
            "TARVEL_LINK_PORT=" + std::to_string(devicePort_),
            // The user's own settings file stays out of it.
            "XDG_CONFIG_HOME=" + dir_,
            "XDG_STATE_HOME=" + dir_,
            "LANG=" + lang,
            "LC_ALL=",
            "LC_MESSAGES=",
        };
        std::vector<std::string> withExtra = env;
        withExtra.insert(withExtra.end(), extraEnv.begin(), extraEnv.end());
        return RunProgram(TARVEL_CLI_PATH, all, withExtra, input);
    }

    std::string Written(const char* file) const { return ReadWholeFile(dir_ + "/" + file); }

    static SimProcess* server_;
    static int serverPort_;
    SimProcess device_;
    int devicePort_ = 1;
    std::string dir_;
};

SimProcess* CliE2E::server_ = nullptr;
int CliE2E::serverPort_ = 0;

TEST_F(CliE2E, StatusListAndDescribe) {
    StartDevice({"--type", "2", "--hw", "1", "--app-version", "1.2.0"});
    RunResult r = Cli({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Model:      Nald HV01XX\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Firmware:   APP:V1.02.00\n"), std::string::npos) << r.out;

    r = Cli({"--json", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("{\"id\":203,\"version\":\"2.0.1\",\"debug\":false,\"date\":\"2026-06-20\","), 1u) << r.out;
    EXPECT_LT(r.out.find("\"1.2.0\""), r.out.find("\"1.0.0\"")) << "newest first";
    EXPECT_EQ(r.out.find("2.1.0"), std::string::npos) << "debug builds only with --debug-builds";

    r = Cli({"--debug-builds", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" 2.01.00(Debug)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Version"), std::string::npos) << r.out;

    // The Chinese table lines up on a terminal: the date column begins at
    // the same column on the heading line (two columns a character) and on
    // every row.
    r = Cli({"--debug-builds", "list"}, "", -1, "zh_CN.UTF-8");
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::set<size_t> dateColumns;
    size_t rows = 0;
    for (std::string line; std::getline(lines, line); ++rows) {
        const size_t at = rows == 0 ? line.find("日期") : line.find("2026-");
        ASSERT_NE(at, std::string::npos) << line;
        dateColumns.insert(DisplayWidth(line.substr(0, at)));
    }
    EXPECT_EQ(rows, 5u) << r.out;
    EXPECT_EQ(dateColumns.size(), 1u) << r.out;

    // The description is asked for in the user's language; the service
    // serves Chinese (Hong Kong) in Chinese too.
    const struct {
        const char* lang;
        const char* text;
    } descriptions[] = {
        {"C", "New fuel map and faster start.\n"},
        {"zh_CN.UTF-8", "新的燃油图谱，启动更快。\n"},
        {"zh_HK.UTF-8", "新的燃油图谱，启动更快。\n"},
    };
    for (const auto& d : descriptions) {
        r = Cli({"describe", "2.00.01"}, "", -1, d.lang);
        EXPECT_EQ(r.status, 0) << d.lang << "\n" << r.err;
        EXPECT_EQ(r.out, d.text) << d.lang;
    }
}

TEST_F(CliE2E, FlashEveryDeviceFamily) {
    struct Case {
        const char* name;
        std::vector<std::string> device;
        int type;
        const char* version;
        bool resource;
        const char* message;
    };
    const Case cases[] = {
        {"type 2 upgrade", {"--type", "2", "--hw", "1", "--app-version", "1.2.0"}, 2, "2.0.1", false,
         "Firmware upgrade success!"},
        {"type 2 downgrade", {"--type", "2", "--hw", "1", "--app-version", "1.2.0"}, 2, "1.0.0", false,
         "Firmware downgrade success!"},
        {"type 2 in its boot loader", {"--type", "2", "--hw", "1", "--boot"}, 2, "1.0.0", false,
         "Firmware upgrade success!"},
        {"type 3 with its resource image", {"--type", "3", "--hw", "1", "--app-version", "1.0.0"}, 3, "1.1.0", true,
         "Firmware upgrade success!"},
        {"type 6 with its resource image, paged loader",
         {"--type", "6", "--hw", "1", "--app-version", "3.1.2", "--loader-scheme", "paged"}, 6, "3.0.0", true,
         "Firmware downgrade success!"},
    };
    for (const Case& c : cases) {
        SetUp();
        StartDevice(c.device);
        const RunResult r = Cli({"--yes", "flash", c.version});
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_TRUE(Holds(Written("flash.bin"), ReadWholeFile(BuildFile(c.type, 1, c.version, "firmware.bin"))))
            << c.name;
        if (c.resource) {
            EXPECT_TRUE(Holds(Written("resource.bin"), ReadWholeFile(BuildFile(c.type, 1, c.version, "resource.bin"))))
                << c.name;
        }
        device_.Stop();
    }
}

// The lines of a --json stream, each parsed on its own.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        EXPECT_TRUE(j.is_object()) << line;
        lines.push_back(j);
    }
    return lines;
}

// Every command's --json output parses: one document, or one object a line
// for flash, in the one vocabulary (versions as "1.2.0", a code beside
// each text), also when the command fails.
TEST_F(CliE2E, EveryCommandSpeaksJson) {
    StartDevice({"--type", "2", "--hw", "1", "--app-version", "1.2.0"});
    using nlohmann::json;
    auto document = [&](const std::vector<std::string>& args, int status) {
        std::vector<std::string> all = {"--json"};
        all.insert(all.end(), args.begin(), args.end());
        const RunResult r = Cli(all);
        EXPECT_EQ(r.status, status) << args.back() << "\n" << r.out << r.err;
        const json j = json::parse(r.out, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << args.back() << ": " << r.out;
        return j;
    };
    json j = document({"status"}, 0);
    EXPECT_EQ(j["deviceType"], 2);
    EXPECT_EQ(j["hardwareVersion"], 1);
    EXPECT_EQ(j["model"], "Nald HV01XX");
    EXPECT_EQ(j["uid"].get<std::string>().size(), 24u);
    EXPECT_EQ(j["bootLoader"], false);
    EXPECT_EQ(j["version"], "1.2.0");
    EXPECT_EQ(j["versionText"], "APP:V1.02.00");
    // The adapter it is reached through: here the link service.
    EXPECT_EQ(j["adapter"], json::parse(R"({"kind":"tcp","port":null,"serial":null,"node":"tcp:)" +
                                        std::to_string(devicePort_) + R"("})"));

    j = document({"list"}, 0);
    ASSERT_TRUE(j.is_array() && !j.empty());
    EXPECT_EQ(j[0]["version"], "2.0.1");
    EXPECT_EQ(j[0]["versionText"], "2.00.01");

    j = document({"describe", "2.00.01"}, 0);
    EXPECT_EQ(j["version"], "2.0.1");
    EXPECT_EQ(j["description"], "New fuel map and faster start.");

    const std::string package = dir_ + "/p.zip";
    j = document({"download", "2.0.1", "--output", package}, 0);
    EXPECT_EQ(j["version"], "2.0.1");

    j = document({"history"}, 0);
    EXPECT_TRUE(j.is_array());

    // Failures before anything was printed: one error document.
    j = document({"describe", "9.9.9"}, 2);
    EXPECT_EQ(j["type"], "error");
    EXPECT_EQ(j["code"], "not-in-catalogue");
    j = document({"--count", "2", "status"}, 2);
    EXPECT_EQ(j["code"], "usage");

    // A change: the question, each stage in order with its percent, the
    // message with its code, and the result line last.
    RunResult r = Cli({"--yes", "--json", "flash", "2.0.1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<json> lines = JsonLines(r.out);
    ASSERT_GT(lines.size(), 5u);
    EXPECT_EQ(lines.front()["type"], "confirm");
    EXPECT_EQ(lines.front()["code"], "confirm-upgrade");
    EXPECT_EQ(lines.front()["text"], "Are you sure to upgrade version 2.0.1 ?");
    std::vector<std::string> stages;
    for (const json& l : lines) {
        if (l["type"] != "progress") continue;
        EXPECT_GE(l["percent"].get<int>(), 0);
        EXPECT_LE(l["percent"].get<int>(), 100);
        if (stages.empty() || stages.back() != l["stage"]) stages.push_back(l["stage"]);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"download", "firmware", "verify"}));
    const json& message = lines[lines.size() - 2];
    EXPECT_EQ(message["type"], "message");
    EXPECT_EQ(message["code"], "success");
    EXPECT_EQ(message["icon"], "information");
    EXPECT_EQ(message["text"], "Firmware upgrade success!");
    EXPECT_EQ(lines.back(), json::parse(R"({"type":"result","status":0,"code":"success","versionBefore":"1.2.0",)"
                                        R"("version":"2.0.1","versionAfter":"2.0.1"})"));

    // From the package file: no download stage.
    r = Cli({"--yes", "--json", "flash", "--file", package});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    lines = JsonLines(r.out);
    ASSERT_FALSE(lines.empty());
    for (const json& l : lines) EXPECT_NE(l.value("stage", ""), "download") << l;
    EXPECT_EQ(lines.back()["versionBefore"], "2.0.1");

    // A change that cannot begin: the reason as a message, then the result.
    r = Cli({"--yes", "--json", "flash", "9.9.9"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0]["code"], "not-in-catalogue");
    EXPECT_EQ(lines[1], json::parse(R"({"type":"result","status":2,"code":"not-in-catalogue"})"));
}

TEST_F(CliE2E, ExitStatuses) {
    StartDevice({"--type", "2", "--hw", "1", "--app-version", "1.2.0"});
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int cloudPort;
        int status;
        const char* says;
        const char* never;  // nullptr: no text that must not be said
    };
    const char* const kNoTerminal = "no terminal";
    const Case cases[] = {
        {"version not in the catalogue", {"--yes", "flash", "9.9.9"}, "", -1, 2, "not in the catalogue", nullptr},
        {"not a version", {"flash", "latest"}, "", -1, 2, "1.2.3", nullptr},
        {"usage", {"frobnicate"}, "", -1, 2, "Unknown command", nullptr},
        // A "n" from a pipe is an answer: declined, with no word of a
        // terminal; its line ends after the question.
        {"declined through a pipe", {"flash", "2.0.1"}, "n\n", -1, 4, "[y/N] \nCancelled: nothing was written.",
         kNoTerminal},
        {"declined with no newline", {"flash", "2.0.1"}, "no", -1, 4, "Cancelled: nothing was written.", kNoTerminal},
        {"an empty answer", {"flash", "2.0.1"}, "\n", -1, 4, "Cancelled: nothing was written.", kNoTerminal},
        {"no answer at all", {"flash", "2.0.1"}, "", -1, 4, "--yes confirms the change", nullptr},
        {"no firmware service", {"--timeout", "2", "list"}, "", 1, 3, "firmware service", nullptr},
    };
    for (const Case& c : cases) {
        const RunResult r = Cli(c.args, c.input, c.cloudPort);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.name << "\n" << r.out << r.err;
        if (c.never) EXPECT_EQ((r.out + r.err).find(c.never), std::string::npos) << c.name << "\n" << r.err;
    }
    EXPECT_TRUE(Written("flash.bin").empty()) << "a declined change writes nothing";
}

// What can be told wrong without a device or a service ends the run at
// once, with no adapter there: the run is given 30 s of time-out and killed
// after 10, so a wait for the adapter shows as a run that did not end.
TEST_F(CliE2E, RefusedBeforeWaitingForAnything) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"two-part version", {"flash", "1.2"}, {}, 2, "1.2.3"},
        {"version of words", {"describe", "latest"}, {}, 2, "latest"},
        {"download of a bad version", {"download", "1.2", "--output", dir_ + "/f.zip", "--type", "2", "--hw", "1"},
         {}, 2, "1.2.3"},
        {"download into no folder", {"download", "2.0.1", "--output", dir_ + "/none/f.zip"}, {}, 2, "does not exist"},
        // A refused login is final: the wait for the adapter ends with it.
        {"refused login", {"list"}, {"TARVEL_CLOUD_PASSWORD=wrong"}, 5, "refused the login"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--timeout", "30"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<std::string> env = {"TARVEL_CLOUD_HOST=127.0.0.1", "TARVEL_CLOUD_PORT=" + std::to_string(serverPort_),
                                        "TARVEL_CLOUD_ACCOUNT=guest", "TARVEL_CLOUD_PASSWORD=570918",
                                        "TARVEL_LINK_PORT=1", "XDG_CONFIG_HOME=" + dir_, "XDG_STATE_HOME=" + dir_,
                                        "LANG=C", "LC_ALL="};
        env.insert(env.end(), c.env.begin(), c.env.end());
        const RunResult r = RunProgram(TARVEL_CLI_PATH, args, env, "", 10000);
        EXPECT_FALSE(r.timedOut) << c.name << ": waited for the adapter";
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err;
    }
}

TEST_F(CliE2E, LogOnStandardErrorOrInAFile) {
    StartDevice({"--type", "2", "--hw", "1", "--app-version", "1.2.0"});
    RunResult r = Cli({"--verbose", "status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(" I cli: tarvel-cli " TARVEL_VERSION ": status"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("cli:"), std::string::npos) << "the log stays off standard output";

    const std::string log = dir_ + "/run.log";
    r = Cli({"--log", log, "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("cli:"), std::string::npos) << r.err;
    EXPECT_NE(ReadWholeFile(log).find(" I cli: tarvel-cli " TARVEL_VERSION ": list"), std::string::npos);

    r = Cli({"--log", dir_ + "/no-folder/run.log", "status"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("no-folder/run.log"), std::string::npos) << r.err;

    // An error of the tool reaches standard error with --log as well: a
    // refused file whose record cannot be written (the state folder is a
    // file) says so in both places.
    const std::string stateFile = dir_ + "/state-is-a-file";
    const std::string notAPackage = dir_ + "/not-a-package.zip";
    std::ofstream(stateFile) << "";
    std::ofstream(notAPackage) << "no archive";
    r = Cli({"--log", log, "flash", "--file", notAPackage}, "", -1, "C", {"XDG_STATE_HOME=" + stateFile});
    EXPECT_EQ(r.status, 1) << r.err;
    const char* const kNotRecorded = " E history: not recorded: ";
    EXPECT_NE(r.err.find(kNotRecorded), std::string::npos) << r.err;
    EXPECT_NE(ReadWholeFile(log).find(kNotRecorded), std::string::npos);
    EXPECT_EQ(r.err.find(" I cli:"), std::string::npos) << "only the errors: " << r.err;
}

// The trace of a whole login, catalogue and change holds the password in
// no form: as text, or as the bytes of its UTF-8 or UTF-16LE encoding in hex.
TEST_F(CliE2E, TraceHoldsNoPassword) {
    StartDevice({"--type", "2", "--hw", "1", "--app-version", "1.2.0"});
    const std::string log = dir_ + "/trace.log";
    const RunResult r = Cli({"--trace", "--log", log, "--yes", "flash", "2.0.1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string trace = ReadWholeFile(log);
    // What makes a field problem diagnosable is there: the link taken, the
    // controller, the login's frame header, the transactions, the phases.
    for (const char* line : {" I link: link service link up", " V device: controller 54564c001122334455667788",
                             " T cloud: sent frame: kind 10,", " T cloud: received frame: kind 10,", " T link: W r=0 n=2 [04 FB] ok",
                             " I firmware: write of 5127 bytes begins", " I change: ended: success"})
        EXPECT_NE(trace.find(line), std::string::npos) << line;
    std::string lower;
    for (char c : trace) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string password = "570918";
    std::string utf8Hex, utf16Hex, utf8Spaced, utf16Spaced;
    for (char c : password) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
        utf8Hex += hex;
        utf16Hex += std::string(hex) + "00";
        utf8Spaced += std::string(hex) + " ";
        utf16Spaced += std::string(hex) + " 00 ";
    }
    for (const std::string& form : {password, utf8Hex, utf16Hex, utf8Spaced, utf16Spaced})
        EXPECT_EQ(lower.find(form), std::string::npos) << form;
}

TEST_F(CliE2E, NoAdapterTimesOut) {
    // Nothing listens on the link port.
    const RunResult r = Cli({"--timeout", "2", "status"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("Vexilo adapter"), std::string::npos) << r.err;
}

TEST_F(CliE2E, FailedWriteExitsOne) {
    StartDevice({"--type", "2", "--hw", "1", "--app-version", "1.2.0", "--loader-refuse-blocks", "1000"});
    const RunResult r = Cli({"--yes", "flash", "2.0.1"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Firmware upgrade Failed"), std::string::npos) << r.out;
}

}  // namespace

#endif
