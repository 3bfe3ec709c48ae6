// tarvel-cli against files and paths chosen as an attacker would: download
// targets that are no regular file, package files that are FIFOs or not
// there, adapter selectors that name what can never be an adapter, and
// names and records that hold escape sequences. Each ends at once with its
// reason, and nothing but printable text reaches the terminal.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// Byte sequences no text output of the tool may hold: ESC and CR (C0), a
// C1 control, the right-to-left override and the line separator.
const std::vector<std::string> kForbidden = {"\x1B", "\r", "\xC2\x9B", "\xE2\x80\xAE", "\xE2\x80\xA8"};

std::string FirstForbidden(const std::string& text) {
    for (const std::string& f : kForbidden)
        if (text.find(f) != std::string::npos) return f;
    return "";
}

class HostileFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Root().empty());
        ASSERT_EQ(mkfifo(dir_.Path("fifo").c_str(), 0600), 0);
        fs::create_directory(dir_.Path("folder"));
        dir_.Write("plain", "not an adapter");
        fs::create_symlink(dir_.Path("fifo"), dir_.Path("link-to-fifo"));
    }
    // tarvel-cli with `args` after the connection options (a service at
    // `service`, no link), its history in the scratch folder.
    int Cli(const std::vector<std::string>& args, uint16_t service, std::string* out, std::string* err = nullptr) {
        CliRun run = FlashRun(dir_, service, ClosedPort(), "0.0.0");
        run.args.resize(run.args.size() - 2);  // without "flash VERSION"
        run.args.insert(run.args.end(), {"--timeout", "30"});
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.env.push_back("XDG_STATE_HOME=" + dir_.Path("state"));
        Child cli;
        if (!StartCli(cli, dir_, run)) return -1;
        const int status = cli.Wait(kChangeTimeout);
        *out = cli.Out();
        if (err) *err = cli.Err();
        return status;
    }
    std::string HistoryPath() const { return dir_.Path("state/tarvel/history.jsonl"); }

    TempDir dir_;
};

TEST_F(HostileFilesTest, ADownloadReplacesNothingButARegularFile) {
#if !defined(TARVEL_CLI_PATH) || !defined(TARVEL_SERVER_PATH)
    GTEST_SKIP() << "the service or tarvel-cli are not built";
#else
    Server server;
    ASSERT_TRUE(server.Start(dir_));
    struct Case {
        const char* name;
        std::string output;
    };
    for (const Case& c : {Case{"FIFO", dir_.Path("fifo")}, Case{"link to a FIFO", dir_.Path("link-to-fifo")},
                          Case{"folder", dir_.Path("folder")}}) {
        std::string out, err;
        EXPECT_EQ(Cli({"download", "2.0.1", "--type", "2", "--hw", "0x101", "--output", c.output}, server.Port(), &out,
                      &err),
                  1)
            << c.name << ": " << out << err;
        EXPECT_NE(err.find("is not a regular file"), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(out.find("Wrote"), std::string::npos) << c.name;
    }
    // Refused before anything was fetched; the FIFO is still one.
    EXPECT_FALSE(server.SawLogin()) << server.Log();
    EXPECT_TRUE(fs::is_fifo(dir_.Path("fifo")));
    EXPECT_TRUE(fs::is_symlink(dir_.Path("link-to-fifo")));

    // Through a link to a regular file: the file is replaced, the link stays.
    dir_.Write("real.zip", "old");
    fs::create_symlink(dir_.Path("real.zip"), dir_.Path("link.zip"));
    std::string out;
    ASSERT_EQ(Cli({"download", "2.0.1", "--type", "2", "--hw", "0x101", "--output", dir_.Path("link.zip")},
                  server.Port(), &out),
              0)
        << out;
    EXPECT_TRUE(fs::is_symlink(dir_.Path("link.zip")));
    // The package, not the three bytes that were there.
    EXPECT_GT(ReadFile(dir_.Path("real.zip")).size(), 100u);
#endif
}

TEST_F(HostileFilesTest, APackageFileThatIsAFifoOrMissingIsRefusedAtOnce) {
#if !defined(TARVEL_CLI_PATH)
    GTEST_SKIP() << "tarvel-cli is not built";
#else
    struct Case {
        const char* name;
        std::string file;
        const char* says;
    };
    const Case cases[] = {
        {"FIFO", dir_.Path("fifo"), "is not a regular file"},
        {"folder", dir_.Path("folder"), "is not a regular file"},
        {"missing", dir_.Path("no-such.zip"), "The file does not exist"},
        // The system's reason stays in a reason shortened for a long path.
        {"a name too long", dir_.Path(std::string(300, 'n') + ".zip"), "File name too long"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        // No service and no adapter: the file is read before anything waits.
        EXPECT_EQ(Cli({"flash", "--file", c.file}, ClosedPort(), &out, &err), 1) << c.name << ": " << out << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
    }
    // Each is recorded as refused, with the reason that was shown.
    std::ifstream in(HistoryPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find("\"result\":\"refused\""), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find(cases[i].says), std::string::npos) << lines[i];
    }
#endif
}

TEST_F(HostileFilesTest, AnAdapterPathThatCanNeverBeAnAdapterIsRefusedAtOnce) {
#if !defined(TARVEL_CLI_PATH)
    GTEST_SKIP() << "tarvel-cli is not built";
#else
    struct Case {
        const char* name;
        std::string selector;
        const char* says;
    };
    const Case cases[] = {
        {"regular file", dir_.Path("plain"), "is a regular file"},
        {"folder", dir_.Path("folder"), "is a folder"},
        {"FIFO", dir_.Path("fifo"), "is a FIFO"},
        {"character device of another kind", "/dev/null", "a device of the kind \"mem\""},
    };
    for (const Case& c : cases) {
        std::string out, err;
        // Status 2, not the time-out's 3: nothing was waited for.
        EXPECT_EQ(Cli({"--adapter", c.selector, "status"}, ClosedPort(), &out, &err), 2) << c.name << ": " << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find("can never be an adapter"), std::string::npos) << c.name << ": " << err;
    }
#endif
}

TEST_F(HostileFilesTest, HistoryAndMessagesShowOnlyPrintableText) {
#if !defined(TARVEL_CLI_PATH)
    GTEST_SKIP() << "tarvel-cli is not built";
#else
    // A name given to --file is stored as typed; the message that refuses
    // it shows it filtered.
    const std::string name = dir_.Path("a\x1B[2J\x1B]0;owned\x07\r2026 ok\xE2\x80\xAE.zip");
    std::string out, err;
    ASSERT_EQ(Cli({"flash", "--file", name}, ClosedPort(), &out, &err), 1) << err;
    EXPECT_NE(err.find("refused"), std::string::npos) << err;
    EXPECT_EQ(FirstForbidden(out + err), "") << err;
    // A record written by another program, every field hostile.
    std::ofstream(HistoryPath(), std::ios::app)
        << R"({"time":"2026-01-01T00:00:00Z\u001b[1A","deviceType":2,"hardwareVersion":1,"uid":"00\u009b31m",)"
        << R"("model":"\u001b]0;title\u0007M\u202e","versionBefore":"1.0.0\r","version":"2.0.1\u2028","versionAfter":null,)"
        << R"("source":"file x\u2029.zip","adapter":"1-2\u001bc","result":"ok\u0085","message":"done\u001b[2J",)"
        << R"("seconds":1.0})" << "\n";
    ASSERT_EQ(Cli({"history"}, ClosedPort(), &out, &err), 0) << err;
    EXPECT_EQ(FirstForbidden(out), "") << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_NE(out.find("]0;titleM"), std::string::npos) << out;
    // The JSON output keeps the records as they are.
    ASSERT_EQ(Cli({"history", "--json"}, ClosedPort(), &out, &err), 0) << err;
    EXPECT_NE(out.find("\\u001b]0;title"), std::string::npos) << out;
#endif
}

}  // namespace
