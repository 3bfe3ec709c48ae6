// The log's file: the line format, appends to what is there, and rotation
// that keeps the log within its bound without losing the newest lines.
#include "app/log_file.h"

#include "app/history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends exactly as they were written. A file that can't be opened reads as
// an empty string, so it fails a comparison with expected text rather than throwing.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class LogFileTest : public ::testing::Test {
protected:
    // The folder carries the test's name, so tests running side by side don't meet in it. It is
    // emptied first because a run that was killed never reached TearDown.
    void SetUp() override {
        dir_ = fs::path(TARVEL_BINARY_DIR) / "log-file-test" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The sink goes first, so that nothing logged later is sent to a file in the folder about
        // to be deleted.
        LogSetSink(nullptr, LogLevel::Error);
        fs::remove_all(dir_);
    }
    std::string Path(const char* name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST(LogLine, TimeInUtcWithMillisecondsThenTheLevelLetter) {
    using namespace std::chrono;
    const auto t = sys_days{2026y / 5 / 20} + 9h + 14min + 3s + 250ms;
    EXPECT_EQ(FormatLogLine(t, LogLevel::Verbose, "link: up"), "2026-05-20T09:14:03.250Z V link: up");
    // Taking the 250 ms off lands on a whole second, which must still show three digits, ".000".
    EXPECT_EQ(FormatLogLine(t - 250ms, LogLevel::Trace, "x"), "2026-05-20T09:14:03.000Z T x");
    // The time with its Z fills positions 0 to 23 and a space is at 24, so the level letter is at
    // 25.
    EXPECT_EQ(FormatLogLine(t, LogLevel::Error, "x").substr(25, 1), "E");
    EXPECT_EQ(FormatLogLine(t, LogLevel::Info, "x").substr(25, 1), "I");
}

TEST_F(LogFileTest, AppendsToWhatIsThere) {
    {
        std::ofstream(Path("a.log"), std::ios::binary) << "earlier\n";
    }
    // A bound of 0 means no rotation: taken literally, it would have moved "earlier" away before
    // "one" was written.
    LogFile file(Path("a.log"), 0, 0);
    ASSERT_TRUE(file.Open(false, nullptr));
    file.Write("one");
    file.Write("two");
    // The file is still open here, so each Write must have reached the disk by the time it
    // returned.
    EXPECT_EQ(Slurp(Path("a.log")), "earlier\none\ntwo\n");
}

TEST_F(LogFileTest, MakesItsFolderOnlyWhenAskedTo) {
    const std::string nested = (dir_ / "state" / "tarvel" / "tarvel.log").string();
    std::string error;
    LogFile user(nested, 0, 0);
    EXPECT_FALSE(user.Open(false, &error));
    EXPECT_NE(error.find(nested), std::string::npos) << error;
    LogFile window(nested, 0, 0);
    ASSERT_TRUE(window.Open(true, &error)) << error;
    window.Write("x");
    EXPECT_EQ(Slurp(nested), "x\n");
}

TEST_F(LogFileTest, RotatesWithinItsBoundKeepingTheNewestLines) {
    // 10-byte lines (9 and the newline) into files of at most 35 bytes:
    // three lines a file, two old files kept.
    LogFile file(Path("t.log"), 35, 2);
    // A fourth line would make 40 bytes, over 35, so the file is moved aside after each third
    // line. Twenty lines fill six files and leave 0018 and 0019 in the current one; 0000 to 0011
    // fall off the end.
    ASSERT_TRUE(file.Open(false, nullptr));
    for (int i = 0; i < 20; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "line %04d", i);
        file.Write(line);
    }
    EXPECT_EQ(Slurp(Path("t.log")), "line 0018\nline 0019\n");
    EXPECT_EQ(Slurp(Path("t.log.1")), "line 0015\nline 0016\nline 0017\n");
    EXPECT_EQ(Slurp(Path("t.log.2")), "line 0012\nline 0013\nline 0014\n");
    EXPECT_FALSE(fs::exists(Path("t.log.3")));
}

TEST_F(LogFileTest, ALineLongerThanTheBoundStillGoesIn) {
    LogFile file(Path("t.log"), 8, 1);
    ASSERT_TRUE(file.Open(false, nullptr));
    file.Write("a");
    // With its newline this line is 29 bytes, which no file of 8 could hold. The log rotates once
    // and then writes it whole, neither cutting it nor rotating forever.
    file.Write("a line longer than the bound");
    EXPECT_EQ(Slurp(Path("t.log")), "a line longer than the bound\n");
    EXPECT_EQ(Slurp(Path("t.log.1")), "a\n");
}

TEST_F(LogFileTest, TheSinkWritesFormattedLinesAtItsLevel) {
    auto file = std::make_shared<LogFile>(Path("s.log"), 0, 0);
    ASSERT_TRUE(file->Open(false, nullptr));
    LogToFile(file, LogLevel::Verbose);
    file.reset();  // the sink holds it
    Log(LogLevel::Verbose, "link", "up over %s", "serial");
    Log(LogLevel::Trace, "link", "not taken");
    LogSetSink(nullptr, LogLevel::Error);
    const std::string text = Slurp(Path("s.log"));
    // The search starts at "Z V" because the time before it differs on each run.
    EXPECT_NE(text.find("Z V link: up over serial\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("not taken"), std::string::npos) << text;
}

TEST(WindowLogPath, BesideTheHistory) {
    const std::string path = WindowLogFilePath();
    const std::string history = HistoryFilePath();
    // "tarvel.log" has 10 characters; with 13 cut from the history's path, both must leave the
    // same folder.
    EXPECT_EQ(path.substr(0, path.size() - 10), history.substr(0, history.size() - 13)) << path;
    EXPECT_EQ(path.substr(path.size() - 10), "tarvel.log");
}

}  // namespace
