// The history file: records survive the round trip, readers skip what is not
// a record (a line cut short by a crash, garbage), and the newest are kept
// when a limit is given.
#include "app/history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/change_record.h"
#include "support/cm_process.h"

namespace {

HistoryRecord Sample(const std::string& result) {
    HistoryRecord r;
    r.time = "2026-05-20T09:14:03Z";
    r.deviceType = 2;
    r.hardwareVersion = 257;
    r.uid = "54564c001122334455667788";
    r.model = "ECU \"A\"";
    r.versionBefore = "1.0.0";
    r.version = "2.0.1";
    r.source = "file /tmp/a b.zip sha256:00ff";
    r.adapter = "1-2.3";
    r.result = result;
    r.message = "固件升级成功";
    r.seconds = 12.34;
    return r;
}

struct RecordingSink : HistorySink {
    std::vector<HistoryRecord> records;
    void Record(const HistoryRecord& r) override { records.push_back(r); }
};

class HistoryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::path(TARVEL_BINARY_DIR) / "history-test" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir_);
        path_ = (dir_ / "state" / "history.jsonl").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
    std::string path_;
};

TEST(HistoryLine, RoundTripKeepsEveryField) {
    const HistoryRecord in = Sample(kHistoryOk);
    const std::string line = EncodeHistoryLine(in);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per record";
    HistoryRecord out;
    ASSERT_TRUE(DecodeHistoryLine(line, &out));
    EXPECT_EQ(out.uid, in.uid);
    EXPECT_EQ(out.model, in.model);
    EXPECT_EQ(out.versionAfter, std::nullopt);
    EXPECT_EQ(out.adapter, in.adapter);
    EXPECT_EQ(out.message, in.message);
    EXPECT_DOUBLE_EQ(out.seconds, 12.3);
}

TEST(HistoryLine, ArrayHasExactlyTheFieldsInOrder) {
    const auto array = nlohmann::ordered_json::parse(HistoryJsonArray({Sample(kHistoryOk), Sample(kHistoryRefused)}));
    ASSERT_EQ(array.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& item : array[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "deviceType", "hardwareVersion", "uid", "model", "versionBefore",
                                              "version", "versionAfter", "source", "adapter", "result", "message",
                                              "seconds"}));
    EXPECT_TRUE(array[0]["versionAfter"].is_null());
}

// A record written before adapters were recorded has no adapter field: it
// is a record all the same, of no known adapter.
TEST(HistoryLine, ARecordWithoutAnAdapterField) {
    auto j = nlohmann::json::parse(EncodeHistoryLine(Sample(kHistoryOk)));
    j.erase("adapter");
    HistoryRecord r;
    ASSERT_TRUE(DecodeHistoryLine(j.dump(), &r));
    EXPECT_EQ(r.adapter, std::nullopt);
    j["adapter"] = 7;
    EXPECT_FALSE(DecodeHistoryLine(j.dump(), &r));
}

TEST(HistoryLine, NonRecordsAreRefused) {
    const std::string good = EncodeHistoryLine(Sample(kHistoryOk));
    const std::string cases[] = {
        "",
        good.substr(0, good.size() / 2),
        "[1,2]",
        "{\"time\":\"x\"}",
        [&] {
            auto j = nlohmann::json::parse(good);
            j["seconds"] = "fast";
            return j.dump();
        }(),
    };
    for (const std::string& c : cases) {
        HistoryRecord r;
        EXPECT_FALSE(DecodeHistoryLine(c, &r)) << c;
    }
}

TEST_F(HistoryFileTest, TornLastLineIsSkippedAndLimitKeepsTheNewest) {
    std::string error;
    for (int i = 0; i < 5; ++i) {
        HistoryRecord r = Sample(kHistoryOk);
        r.version = "2.0." + std::to_string(i);
        ASSERT_TRUE(AppendHistory(path_, r, &error)) << error;
    }
    // A crash in the middle of the next append.
    {
        std::ofstream(path_, std::ios::app) << EncodeHistoryLine(Sample(kHistoryFailed)).substr(0, 40);
    }
    size_t skipped = 0;
    std::vector<HistoryRecord> all = ReadHistory(path_, 0, &skipped);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(skipped, 1u);
    std::vector<HistoryRecord> newest = ReadHistory(path_, 2, &skipped);
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0].version, "2.0.3");
    EXPECT_EQ(newest[1].version, "2.0.4");
    // The next append starts a line of its own: the torn line does not
    // swallow the record after it, and is mended so that it is not
    // reported again.
    ASSERT_TRUE(AppendHistory(path_, Sample(kHistoryAbandoned), &error));
    all = ReadHistory(path_, 0, &skipped);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all.back().result, kHistoryAbandoned);
    EXPECT_EQ(skipped, 0u);
}

TEST_F(HistoryFileTest, MissingFileHasNoRecords) {
    size_t skipped = 7;
    EXPECT_TRUE(ReadHistory(path_, 0, &skipped).empty());
    EXPECT_EQ(skipped, 0u);
}

// The recorder writes one record per change: an open change ended twice, or
// one begun again, yields no duplicate and no lost record.
TEST(ChangeRecorder, OneRecordPerChange) {
    RecordingSink sink;
    ChangeRecorder recorder;
    recorder.SetSink(&sink);
    ChangeStart start;
    start.deviceType = 6;
    start.version = "1.0.0";
    start.source = "service 127.0.0.1:2936";
    recorder.Begin(start);
    recorder.Begin(start);  // a second question while the first package was awaited
    recorder.End(kHistoryOk, "done", std::string("1.0.0"));
    recorder.End(kHistoryFailed, "late", std::nullopt);
    recorder.Refused(start, "wrong controller");
    ASSERT_EQ(sink.records.size(), 3u);
    EXPECT_EQ(sink.records[0].result, kHistoryAbandoned);
    EXPECT_EQ(sink.records[1].result, kHistoryOk);
    EXPECT_EQ(sink.records[1].versionAfter, "1.0.0");
    EXPECT_EQ(sink.records[2].result, kHistoryRefused);
    EXPECT_EQ(sink.records[2].message, "wrong controller");
}

// A change whose write began is written twice: first as it begins (once,
// with its id and this process), then ended with the same id. A change
// ended before its write is one record, with no id.
TEST(ChangeRecorder, AWriteThatBeginsIsRecordedAtOnce) {
    RecordingSink sink;
    ChangeRecorder recorder;
    recorder.SetSink(&sink);
    recorder.WriteBegins();  // none open: nothing
    ChangeStart start;
    start.deviceType = 2;
    start.version = "2.0.1";
    start.source = "service 127.0.0.1:2936";
    recorder.Begin(start);
    recorder.WriteBegins();
    recorder.WriteBegins();
    recorder.End(kHistoryOk, "done", std::string("2.0.1"));
    recorder.Begin(start);
    recorder.End(kHistoryFailed, "no package", std::nullopt);
    ASSERT_EQ(sink.records.size(), 3u);
    const HistoryRecord& first = sink.records[0];
    EXPECT_EQ(first.result, kHistoryStarted);
    EXPECT_EQ(first.version, "2.0.1");
    EXPECT_EQ(first.change.size(), 16u);
    EXPECT_TRUE(CMProcessRunning(first.writer)) << first.writer;
    EXPECT_EQ(sink.records[1].change, first.change);
    EXPECT_EQ(sink.records[1].result, kHistoryOk);
    EXPECT_EQ(sink.records[1].writer, "");
    EXPECT_EQ(sink.records[2].change, "");
    // Both lines of the file carry the id; the first also its writer.
    HistoryRecord decoded;
    ASSERT_TRUE(DecodeHistoryLine(EncodeHistoryLine(first), &decoded));
    EXPECT_EQ(decoded.change, first.change);
    EXPECT_EQ(decoded.writer, first.writer);
}

}  // namespace
