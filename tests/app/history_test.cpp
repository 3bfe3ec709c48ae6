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

// Every field of the two records, one by one (the time and the seconds
// only where `timed`: a recorder takes them from its clocks).
void ExpectSameFields(const HistoryRecord& got, const HistoryRecord& want, bool timed = true) {
    if (timed) {
        EXPECT_EQ(got.time, want.time);
        EXPECT_DOUBLE_EQ(got.seconds, want.seconds);
    }
    EXPECT_EQ(got.deviceType, want.deviceType);
    EXPECT_EQ(got.hardwareVersion, want.hardwareVersion);
    EXPECT_EQ(got.uid, want.uid);
    EXPECT_EQ(got.model, want.model);
    EXPECT_EQ(got.versionBefore, want.versionBefore);
    EXPECT_EQ(got.version, want.version);
    EXPECT_EQ(got.versionAfter, want.versionAfter);
    EXPECT_EQ(got.source, want.source);
    EXPECT_EQ(got.adapter, want.adapter);
    EXPECT_EQ(got.result, want.result);
    EXPECT_EQ(got.message, want.message);
}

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
    // Every field distinct, so that one written in another's place shows.
    HistoryRecord in = Sample(kHistoryOk);
    in.versionAfter = "3.0.2";
    in.seconds = 12.3;  // kept to a tenth of a second
    const std::string line = EncodeHistoryLine(in);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per record";
    HistoryRecord out;
    ASSERT_TRUE(DecodeHistoryLine(line, &out));
    ExpectSameFields(out, in);
    // Unknown values stay unknown.
    HistoryRecord sparse = Sample(kHistoryFailed);
    sparse.deviceType = sparse.hardwareVersion = std::nullopt;
    sparse.uid = sparse.model = sparse.versionBefore = sparse.version = sparse.adapter = std::nullopt;
    sparse.seconds = 0;
    ASSERT_TRUE(DecodeHistoryLine(EncodeHistoryLine(sparse), &out));
    ExpectSameFields(out, sparse);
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

// A recorder whose records the test keeps.
class ChangeRecorderTest : public ::testing::Test, public HistorySink {
protected:
    ChangeRecorderTest() { recorder.SetSink(this); }
    void Record(const HistoryRecord& r) override { records.push_back(r); }

    std::vector<HistoryRecord> records;
    ChangeRecorder recorder;
};

// The record of a change carries each field of its start as it was given,
// and the end's own: every field distinct, so that one written in
// another's place (the target version as the version before) shows.
TEST_F(ChangeRecorderTest, RecordHoldsEveryFieldOfTheStart) {
    // The sample's fields are all distinct.
    const HistoryRecord want = Sample(kHistoryOk);
    ChangeStart start;
    start.deviceType = want.deviceType;
    start.hardwareVersion = want.hardwareVersion;
    start.uid = want.uid;
    start.model = want.model;
    start.versionBefore = want.versionBefore;
    start.version = want.version;
    start.source = want.source;
    start.adapter = want.adapter;

    recorder.Begin(start);
    recorder.End(kHistoryOk, "written", std::string("3.0.2"));
    recorder.Refused(start, "wrong controller");
    ASSERT_EQ(records.size(), 2u);
    HistoryRecord ended = want;
    ended.message = "written";
    ended.versionAfter = "3.0.2";
    ExpectSameFields(records[0], ended, false);
    HistoryRecord refused = want;
    refused.result = kHistoryRefused;
    refused.message = "wrong controller";
    ExpectSameFields(records[1], refused, false);
    for (const HistoryRecord& r : records) {
        EXPECT_EQ(r.time.size(), std::string("2026-05-20T09:14:03Z").size()) << r.time;
        EXPECT_GE(r.seconds, 0.0);
    }
}

// The recorder writes one record per change: an open change ended twice, or
// one begun again, yields no duplicate and no lost record.
TEST_F(ChangeRecorderTest, OneRecordPerChange) {
    ChangeStart start;
    start.deviceType = 6;
    start.version = "1.0.0";
    start.source = "service 127.0.0.1:2936";
    recorder.Begin(start);
    recorder.Begin(start);  // a second question while the first package was awaited
    recorder.End(kHistoryOk, "done", std::string("1.0.0"));
    recorder.End(kHistoryFailed, "late", std::nullopt);
    recorder.Refused(start, "wrong controller");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].result, kHistoryAbandoned);
    EXPECT_EQ(records[1].result, kHistoryOk);
    EXPECT_EQ(records[1].versionAfter, "1.0.0");
    EXPECT_EQ(records[2].result, kHistoryRefused);
    EXPECT_EQ(records[2].message, "wrong controller");
}

// A change whose write began is written twice: first as it begins (once,
// with its id and this process), then ended with the same id. A change
// ended before its write is one record, with no id.
TEST_F(ChangeRecorderTest, AWriteThatBeginsIsRecordedAtOnce) {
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
    ASSERT_EQ(records.size(), 3u);
    const HistoryRecord& first = records[0];
    EXPECT_EQ(first.result, kHistoryStarted);
    EXPECT_EQ(first.version, "2.0.1");
    EXPECT_EQ(first.change.size(), 16u);
    EXPECT_TRUE(CMProcessRunning(first.writer)) << first.writer;
    EXPECT_EQ(records[1].change, first.change);
    EXPECT_EQ(records[1].result, kHistoryOk);
    EXPECT_EQ(records[1].writer, "");
    EXPECT_EQ(records[2].change, "");
    // Both lines of the file carry the id; the first also its writer.
    HistoryRecord decoded;
    ASSERT_TRUE(DecodeHistoryLine(EncodeHistoryLine(first), &decoded));
    EXPECT_EQ(decoded.change, first.change);
    EXPECT_EQ(decoded.writer, first.writer);
}

}  // namespace
