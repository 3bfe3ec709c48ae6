// The file helpers: bounded reads, atomic replacement, and appends from
// several writers at once that never mix their lines.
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
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
    EXPECT_FALSE(CMWriteFileAtomically(Path("no/such/f"), data, &error));
}

TEST_F(FileTest, AppendCreatesFoldersAndKeepsLinesWhole) {
    const std::string path = Path("a/b/history.jsonl");
    constexpr int kWriters = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // Lines longer than a pipe's atomic size, so that mixing would show.
            const std::string line = std::to_string(w) + std::string(5000, static_cast<char>('a' + w)) + "\n";
            for (int i = 0; i < kLines; ++i) {
                std::string error;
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
        ASSERT_EQ(line.size(), 5001u);
        const int w = line[0] - '0';
        EXPECT_EQ(line.find_first_not_of(static_cast<char>('a' + w), 1), std::string::npos) << "line " << count;
    }
    EXPECT_EQ(count, kWriters * kLines);
}

}  // namespace
