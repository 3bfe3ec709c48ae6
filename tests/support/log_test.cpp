/*
 * Checks the log's level filter, line format and length limit through a sink that collects lines
 * in the fixture. Tests that expect output call Install first; the one without a sink relies on
 * none being set.
 */
#include "support/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Captured {
    LogLevel level;
    std::string line;
};

class LogTest : public ::testing::Test {
protected:
    void Install(LogLevel max) {
        // The sink captures the fixture's this pointer, so TearDown must remove it before the
        // fixture is destroyed.
        LogSetSink([this](LogLevel level, const std::string& line) { lines.push_back({level, line}); }, max);
    }
    void TearDown() override { LogSetSink(nullptr, LogLevel::Error); }
    std::vector<Captured> lines;
};

TEST_F(LogTest, NothingIsWrittenWithoutASink) {
    EXPECT_FALSE(LogEnabled(LogLevel::Error));
    Log(LogLevel::Error, "link", "lost %d", 1);
    EXPECT_TRUE(lines.empty());
}

TEST_F(LogTest, LinesAboveTheLevelAreDroppedAndTheAreaLeads) {
    Install(LogLevel::Verbose);
    EXPECT_TRUE(LogEnabled(LogLevel::Verbose));
    EXPECT_FALSE(LogEnabled(LogLevel::Trace));
    Log(LogLevel::Trace, "link", "every transaction");
    Log(LogLevel::Verbose, "firmware", "erase attempt %d of %d", 2, 5);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Verbose);
    EXPECT_EQ(lines[0].line, "firmware: erase attempt 2 of 5");
}

TEST_F(LogTest, AnOverlongLineIsCutNotOverrun) {
    Install(LogLevel::Trace);
    const std::string huge(100000, 'x');
    Log(LogLevel::Info, "cloud", "%s", huge.c_str());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LT(lines[0].line.size(), 5000u);
    // The cut takes the tail: the area and the start of the text survive.
    EXPECT_EQ(lines[0].line.rfind("cloud: xxx", 0), 0u);
}

}  // namespace
