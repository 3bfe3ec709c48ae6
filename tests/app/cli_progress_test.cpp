// The progress of a change as tarvel-cli shows it: one line a stage and a
// tenth when no terminal is there, a bar with bytes and time left on one,
// a JSON object a percent with --json.
#include "app/cli/cli_progress.h"
#include "language_scope.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;

struct Recorder {
    std::vector<std::string> lines;
    std::vector<std::string> bars;
    int ended = 0;
    CliProgress::Clock::time_point now{};

    CliProgress::Output Output() {
        return {[this](const std::string& l) { lines.push_back(l); }, [this](const std::string& b) { bars.push_back(b); },
                [this] { ++ended; }, [this] { return now; }};
    }
};

// A firmware write of 1000 bytes reported a percent at a time, the verify
// step, then a resource image of 200 bytes.
void TwoStages(CliProgress& p) {
    p.Begin(1000, 200);
    p.Download("2.0.1", "127.0.0.1:2936");
    p.Stage(CliStage::Firmware);
    for (int i = 0; i <= 100; ++i) p.Percent(i);
    p.Stage(CliStage::Verify);
    p.Stage(CliStage::Resource);
    for (int i = 0; i <= 100; i += 5) p.Percent(i);
    p.End();
}

TEST(CliProgress, LinesAStageAndATenth) {
    Recorder r;
    CliProgress p(ProgressFace::Lines, r.Output());
    TwoStages(p);
    ASSERT_EQ(r.lines.size(), 1u + 11u + 1u + 11u);
    EXPECT_EQ(r.lines[0], "download: the package of 2.0.1 from 127.0.0.1:2936");
    EXPECT_EQ(r.lines[1], "firmware 0% (0 of 1000 bytes)");
    EXPECT_EQ(r.lines[2], "firmware 10% (100 of 1000 bytes)");
    EXPECT_EQ(r.lines[11], "firmware 100% (1000 of 1000 bytes)");
    EXPECT_EQ(r.lines[12], "verify: the controller starts its new firmware and reports its version");
    EXPECT_EQ(r.lines[13], "resource 0% (0 of 200 bytes)");
    EXPECT_EQ(r.lines.back(), "resource 100% (200 of 200 bytes)");
    EXPECT_TRUE(r.bars.empty());
}

TEST(CliProgress, JumpsAndFiguresPastTheEnd) {
    Recorder r;
    CliProgress p(ProgressFace::Lines, r.Output());
    p.Begin(3000, 0);
    p.Stage(CliStage::Firmware);
    // A paged loader moves a page at a time; the last page's figure may
    // pass 100; a figure going back changes nothing shown.
    for (int percent : {23, 47, 46, 70, 93, 103}) p.Percent(percent);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"firmware 0% (0 of 3000 bytes)", "firmware 23% (690 of 3000 bytes)",
                                                 "firmware 47% (1410 of 3000 bytes)", "firmware 70% (2100 of 3000 bytes)",
                                                 "firmware 93% (2790 of 3000 bytes)",
                                                 "firmware 100% (3000 of 3000 bytes)"}));
}

TEST(CliProgress, ChineseLines) {
    const LanguageScope inChinese(true);
    Recorder r;
    CliProgress p(ProgressFace::Lines, r.Output());
    p.Begin(1000, 0);
    p.Stage(CliStage::Firmware);
    p.Percent(50);
    EXPECT_EQ(r.lines.back(), "固件 50% (500/1000 字节)");
}

TEST(CliProgress, BarWithBytesAndTimeLeft) {
    Recorder r;
    CliProgress p(ProgressFace::Bar, r.Output());
    p.Begin(10240, 0);
    p.Stage(CliStage::Firmware);
    r.now += 500ms;
    p.Percent(10);
    // Too early for an estimate.
    EXPECT_EQ(r.bars.back(), "firmware [###...........................]  10%  1.0 of 10.0 KiB");
    r.now += 1500ms;
    p.Percent(25);  // 2 s for a quarter: 6 s left
    EXPECT_EQ(r.bars.back(), "firmware [#######.......................]  25%  2.5 of 10.0 KiB  0:06 left");
    p.Percent(100);
    EXPECT_EQ(r.bars.back(), "firmware [##############################] 100%  10.0 of 10.0 KiB");
    p.Stage(CliStage::Verify);
    EXPECT_EQ(r.ended, 1) << "the firmware bar keeps its line";
    EXPECT_EQ(r.bars.back(), "verify   the controller starts its new firmware and reports its version ...");
    p.End();
    EXPECT_EQ(r.ended, 2);
    EXPECT_TRUE(r.lines.empty());
}

TEST(CliProgress, JsonAPercentWithTheStage) {
    Recorder r;
    CliProgress p(ProgressFace::Json, r.Output());
    TwoStages(p);
    std::vector<std::pair<std::string, int>> seen;
    for (const std::string& line : r.lines) {
        const nlohmann::json j = nlohmann::json::parse(line);
        EXPECT_EQ(j["type"], "progress");
        seen.emplace_back(j["stage"], j["percent"]);
        if (j["stage"] == "firmware" && j["percent"] == 40) {
            EXPECT_EQ(j["bytes"], 400);
            EXPECT_EQ(j["total"], 1000);
        }
    }
    ASSERT_EQ(seen.size(), 2u + 101u + 2u + 21u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("download"), 0));
    EXPECT_EQ(seen[1], std::make_pair(std::string("download"), 100));
    EXPECT_EQ(seen[2], std::make_pair(std::string("firmware"), 0));
    EXPECT_EQ(seen[103], std::make_pair(std::string("verify"), 0));
    EXPECT_EQ(seen[104], std::make_pair(std::string("verify"), 100));
    EXPECT_EQ(seen.back(), std::make_pair(std::string("resource"), 100));
}

TEST(CliProgress, NothingOutsideAChange) {
    Recorder r;
    CliProgress p(ProgressFace::Lines, r.Output());
    p.Percent(40);
    p.End();
    EXPECT_TRUE(r.lines.empty());
    CliStage stage;
    EXPECT_FALSE(p.Running(&stage));
}

}  // namespace
