// Reading the history as a stream: from its start and from its end the same
// records in the same order, the two lines of a change read as one record
// (its first line alone as interrupted, or as running while the program
// that writes it runs), lines that are no records passed over and counted,
// and a cut last line mended by the next append.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/history.h"
#include "support/cm_process.h"

namespace {

// A token of this machine's kind whose process is long gone.
std::string GoneWriter() {
    std::string token = CMProcessToken();
    return token.substr(0, token.rfind(':') + 1) + "1";
}

HistoryRecord Record(const std::string& uid, const std::string& result, const std::string& change = "",
                     const std::string& writer = "") {
    HistoryRecord r;
    r.time = "2026-05-20T09:14:03Z";
    r.deviceType = 2;
    r.hardwareVersion = 257;
    r.uid = uid;
    r.version = "2.0.1";
    r.source = "service 127.0.0.1:2936";
    r.adapter = "1-2." + uid;
    r.result = result;
    r.change = change;
    r.writer = writer;
    return r;
}

class HistoryScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::path(TARVEL_BINARY_DIR) / "history-scan-test" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "history.jsonl").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void Add(const HistoryRecord& r) {
        std::string error;
        ASSERT_TRUE(AppendHistory(path_, r, &error)) << error;
    }
    void Raw(const std::string& bytes) { std::ofstream(path_, std::ios::binary | std::ios::app) << bytes; }
    std::string File() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // "uid:result" of each record handed on, oldest first.
    std::vector<std::string> Scan(size_t limit, HistoryScan* scan = nullptr,
                                  std::function<bool(const HistoryRecord&)> keep = nullptr) {
        std::vector<std::string> seen;
        HistoryQuery query;
        query.limit = limit;
        query.keep = std::move(keep);
        const HistoryScan s =
            ScanHistory(path_, query, [&](const HistoryRecord& r) { seen.push_back(*r.uid + ":" + r.result); });
        EXPECT_EQ(s.status, HistoryScan::Status::Ok) << s.error;
        EXPECT_EQ(s.shown, seen.size());
        if (scan) *scan = s;
        return seen;
    }

    // Every limit gives the newest of what the whole reading gives, in the
    // same order: the reading from the end agrees with the one from the start.
    void ExpectEveryLimitAgrees(const std::vector<std::string>& all) {
        for (size_t limit = 1; limit <= all.size() + 1; ++limit) {
            const size_t n = std::min(limit, all.size());
            EXPECT_EQ(Scan(limit), std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(n), all.end()))
                << "limit " << limit;
        }
    }

    std::filesystem::path dir_;
    std::string path_;
};

// Each record stands where the change ended; a change with no end where its
// write began. Changes of several processes overlap in the file.
TEST_F(HistoryScanTest, AChangesTwoLinesReadAsOneRecord) {
    Add(Record("a", kHistoryOk));  // a record of an earlier version: one line
    Add(Record("b", kHistoryStarted, "000000000000000b", GoneWriter()));
    Add(Record("c", kHistoryStarted, "000000000000000c", GoneWriter()));  // killed: no end
    Add(Record("d", kHistoryStarted, "000000000000000d", GoneWriter()));
    Add(Record("d", kHistoryOk, "000000000000000d"));
    Add(Record("e", kHistoryRefused));
    Raw("not a record\n");
    Add(Record("b", kHistoryFailed, "000000000000000b"));
    Add(Record("f", kHistoryStarted, "000000000000000f", CMProcessToken()));  // this process: still running
    HistoryScan scan;
    const std::vector<std::string> all = Scan(0, &scan);
    EXPECT_EQ(all, (std::vector<std::string>{"a:ok", "c:interrupted", "d:ok", "e:refused", "b:failed", "f:running"}));
    EXPECT_EQ(scan.skipped, 1u);
    EXPECT_EQ(scan.records, 6u);
    ExpectEveryLimitAgrees(all);
    // The first line's own fields are the record's: what the change was.
    std::vector<HistoryRecord> records = ReadHistory(path_, 0, nullptr);
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[1].version, "2.0.1");
    EXPECT_EQ(records[1].versionAfter, std::nullopt);
    // --json leaves the file's own fields out.
    EXPECT_EQ(HistoryJsonItem(records[1]).find("change"), std::string::npos);
}

// --adapter with --limit: the newest of the records kept, however far back
// they are.
TEST_F(HistoryScanTest, ALimitCountsTheRecordsKept) {
    for (const char* uid : {"1", "2", "1", "3", "2", "2"}) Add(Record(uid, kHistoryOk));
    auto ofOne = [](const HistoryRecord& r) { return r.uid == "1"; };
    HistoryScan scan;
    EXPECT_EQ(Scan(2, &scan, ofOne), (std::vector<std::string>{"1:ok", "1:ok"}));
    EXPECT_EQ(scan.records, 6u) << "read back to the oldest record kept";
    EXPECT_TRUE(Scan(2, &scan, [](const HistoryRecord& r) { return r.uid == "9"; }).empty());
    EXPECT_EQ(scan.records, 6u);
}

// Lines that are no records, in both directions: garbage, a line far longer
// than any record (never held whole), empty lines and a line ending in CRLF.
TEST_F(HistoryScanTest, LinesThatAreNoRecordsArePassedOver) {
    Add(Record("a", kHistoryOk));
    Raw("{\"time\":\n");
    Raw(std::string(200 * 1024, '{') + "\n");
    Raw("\n\n");
    std::string crlf = EncodeHistoryLine(Record("b", kHistoryOk));
    crlf.insert(crlf.size() - 1, "\r");
    Raw(crlf);
    Add(Record("c", kHistoryOk));
    for (size_t limit : {size_t{0}, size_t{10}}) {
        HistoryScan scan;
        EXPECT_EQ(Scan(limit, &scan), (std::vector<std::string>{"a:ok", "b:ok", "c:ok"})) << limit;
        EXPECT_EQ(scan.skipped, 2u) << limit;
    }
}

// A crash in the middle of an append leaves a cut last line: reported while
// it is the last, then mended into a line of its own that keeps its bytes
// and is no longer reported.
TEST_F(HistoryScanTest, ACutLastLineIsMendedByTheNextAppend) {
    Add(Record("a", kHistoryOk));
    const std::string cut = EncodeHistoryLine(Record("b", kHistoryFailed)).substr(0, 40);
    Raw(cut);
    for (size_t limit : {size_t{0}, size_t{5}}) {
        HistoryScan scan;
        EXPECT_EQ(Scan(limit, &scan), (std::vector<std::string>{"a:ok"}));
        EXPECT_EQ(scan.skipped, 1u);
    }
    Add(Record("c", kHistoryOk));
    EXPECT_NE(File().find(MendedCutLine(cut)), std::string::npos) << File();
    for (size_t limit : {size_t{0}, size_t{5}}) {
        HistoryScan scan;
        EXPECT_EQ(Scan(limit, &scan), (std::vector<std::string>{"a:ok", "c:ok"}));
        EXPECT_EQ(scan.skipped, 0u);
    }
}

TEST_F(HistoryScanTest, MissingAndUnreadableHistories) {
    HistoryScan scan = ScanHistory(path_, {}, [](const HistoryRecord&) {});
    EXPECT_EQ(scan.status, HistoryScan::Status::Missing);
    std::filesystem::create_directory(path_);
    for (size_t limit : {size_t{0}, size_t{3}}) {
        HistoryQuery query;
        query.limit = limit;
        scan = ScanHistory(path_, query, [](const HistoryRecord&) { ADD_FAILURE() << "a record of a folder"; });
        EXPECT_EQ(scan.status, HistoryScan::Status::Unreadable);
        EXPECT_NE(scan.error.find(path_), std::string::npos) << scan.error;
    }
}

}  // namespace
