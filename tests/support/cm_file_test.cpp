// The file helpers: bounded reads, atomic replacement, appends from several
// writers at once that never mix their lines and mend a cut last line, and
// reads at any offset.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/cm_file.h"

namespace {

class FileTest : public ::testing::Test {
protected:
    // Each test gets a folder named after itself, so tests run in parallel processes do not
    // disturb each other. It is emptied first because a run that was aborted never reached
    // TearDown.
    void SetUp() override {
        dir_ = std::filesystem::path(TARVEL_BINARY_DIR) / "file-test" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

TEST_F(FileTest, ReadIsBounded) {
    { std::ofstream(Path("f"), std::ios::binary) << std::string(100, 'x'); }
    std::vector<uint8_t> out;
    std::string error;
    // The limit is inclusive: 100 bytes pass with a limit of 100 and are TooLarge with 99.
    EXPECT_EQ(CMReadWholeFile(Path("f"), 100, &out, &error), CMFileResult::Ok);
    EXPECT_EQ(out.size(), 100u);
    EXPECT_EQ(CMReadWholeFile(Path("f"), 99, &out, &error), CMFileResult::TooLarge);
    EXPECT_EQ(CMReadWholeFile(Path("none"), 99, &out, &error), CMFileResult::Missing);
    EXPECT_NE(error.find("none"), std::string::npos) << error;
    EXPECT_EQ(CMReadWholeFile(dir_.string(), 99, &out, &error), CMFileResult::Failed);
}

TEST_F(FileTest, AtomicWriteReplacesTheFile) {
    { std::ofstream(Path("f")) << "old"; }
    const std::vector<uint8_t> data{'n', 'e', 'w'};
    std::string error;
    ASSERT_TRUE(CMWriteFileAtomically(Path("f"), data, &error)) << error;
    std::ifstream in(Path("f"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    // The single entry is "f" itself, so no temporary file stays beside it after the replacement.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
    // Missing parent folders make an atomic write fail; CMAppendLine, in contrast, creates them.
    EXPECT_FALSE(CMWriteFileAtomically(Path("no/such/f"), data, &error));
}

TEST_F(FileTest, AppendCreatesFoldersAndKeepsLinesWhole) {
    // Neither "a" nor "a/b" exists yet, so the writers may also race to create the folders and the
    // file.
    const std::string path = Path("a/b/history.jsonl");
    constexpr int kWriters = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // w is captured by value because the loop changes it while the threads run. The path can
        // be shared by reference since all threads are joined before it goes out of scope.
        writers.emplace_back([&, w] {
            // Lines longer than a pipe's atomic size, so that mixing would show.
            const std::string line = std::to_string(w) + std::string(5000, static_cast<char>('a' + w)) + "\n";
            for (int i = 0; i < kLines; ++i) {
                std::string error;
                // A failed ASSERT returns from this lambda only, so that writer stops early while
                // the others go on.
                ASSERT_TRUE(CMAppendLine(path, line, &error)) << error;
            }
        });
    }
    for (std::thread& t : writers) t.join();
    std::ifstream in(path);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        // One digit for the writer plus 5000 letters, with the newline taken off by getline. This
        // holds only while writer numbers have one digit, so kWriters must not exceed 10.
        ASSERT_EQ(line.size(), 5001u);
        const int w = line[0] - '0';
        // Writer 2 writes '2' followed by 'c' only, so any other letter after the first character
        // comes from another writer's line.
        EXPECT_EQ(line.find_first_not_of(static_cast<char>('a' + w), 1), std::string::npos) << "line " << count;
    }
    // 8 writers with 200 lines each make 1600, which catches lines lost or overwritten that the
    // checks on single lines cannot see.
    EXPECT_EQ(count, kWriters * kLines);
}

// A file that does not end in a newline ends in a line cut short (a crash
// in the middle of an append): the next append starts a line of its own,
// and with a mend it replaces the cut line by what the mend makes of it.
TEST_F(FileTest, AppendMendsACutLastLine) {
    // The mend receives the cut line without a newline and returns its replacement with one: "bc"
    // becomes "<bc>\n", and the appended "L\n" follows it.
    const CMMendCutLine bracket = [](std::string_view cut) { return "<" + std::string(cut) + ">\n"; };
    // One byte over the limit, so the mend is not applied and the cut line is only closed with a
    // newline, as when no mend is given.
    const std::string longCut(kMaxMendedBytes + 1, 'x');
    struct Case {
        const char* name;
        std::string before;
        bool mend;
        std::string after;
    } cases[] = {
        {"new file", "", true, "L\n"},
        {"whole last line", "a\n", true, "a\nL\n"},
        {"cut line, mended", "a\nbc", true, "a\n<bc>\nL\n"},
        {"cut line, no mend", "a\nbc", false, "a\nbc\nL\n"},
        {"no newline at all", "bc", true, "<bc>\nL\n"},
        {"cut line too long to mend", "a\n" + longCut, true, "a\n" + longCut + "\nL\n"},
    };
    for (const Case& c : cases) {
        const std::string path = Path(std::string(c.name) + ".txt");
        // With nothing to write, no file is made and the append must create it. Otherwise the
        // temporary stream is closed at the end of this statement, so its bytes are in the file
        // before the append looks at the last line.
        if (!c.before.empty()) std::ofstream(path, std::ios::binary) << c.before;
        std::string error;
        ASSERT_TRUE(CMAppendLine(path, "L\n", &error, c.mend ? bracket : CMMendCutLine())) << c.name << ": " << error;
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.after) << c.name;
    }
    std::string error;
    EXPECT_FALSE(CMAppendLine(dir_.string(), "L\n", &error));
}

TEST_F(FileTest, ReaderReadsAtAnyOffsetOfARegularFile) {
    { std::ofstream(Path("f"), std::ios::binary) << "0123456789"; }
    CMFileReader file;
    std::string error;
    ASSERT_EQ(file.Open(Path("f"), &error), CMFileReader::Opened::Ok) << error;
    EXPECT_EQ(file.Size(), 10u);
    char part[8] = {};
    // Eight bytes are asked for at offset 7 of 10, and only 3 are left: a short read returns the
    // count it got and is no error.
    EXPECT_EQ(file.ReadAt(7, part, sizeof part, &error), 3);
    EXPECT_EQ(std::string(part, 3), "789");
    EXPECT_EQ(file.ReadAt(2, part, 4, &error), 4);
    EXPECT_EQ(std::string(part, 4), "2345");
    // Reading exactly at the end gives 0 bytes, not a failure.
    EXPECT_EQ(file.ReadAt(10, part, 4, &error), 0);

    CMFileReader none, folder;
    EXPECT_EQ(none.Open(Path("none"), &error), CMFileReader::Opened::Missing);
    // The failed open of "none" may have left a message, which would satisfy the last check even
    // if the folder's open set none.
    error.clear();
    EXPECT_EQ(folder.Open(dir_.string(), &error), CMFileReader::Opened::Failed);
    EXPECT_FALSE(error.empty());
}

}  // namespace
