/*
 * Runs the HID transaction loop against a scripted adapter and checks its result, its sends and
 * fetches, its delays and what it writes to the caller's buffer. Each exchange object serves one
 * transaction, because its statuses are consumed and its counters are never reset. A busy status
 * leads to another fetch, a retry status to one more send, and both sends share a single budget of
 * 500 polls.
 */
#include "link/hid_transaction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// Plays the adapter from a script of status bytes; the last status repeats
// once the script runs out. Counts every call.
class CScriptedExchange final : public CHidExchange {
public:
    std::deque<uint8_t> statuses;
    uint8_t data[32] = {};
    bool failSend = false;
    int failFetchAt = -1;  // the fetch (from 0) that fails
    int sends = 0;
    int fetches = 0;
    std::vector<uint32_t> settles;

    int SendRequest(const HidRequestBlock&) override {
        ++sends;
        // Any failed exchange must surface as LinkIoError, even though the value returned here is
        // LinkError. That keeps a transport failure apart from an adapter that answers
        // AdapterError.
        return failSend ? LinkError : 0;
    }
    int FetchStatus(uint8_t report[kHidStatusReportUsed]) override {
        // The counter advances on a failing fetch too, so totals include it, and failFetchAt 3
        // fails the fourth call. The default -1 never matches.
        if (fetches++ == failFetchAt) return LinkError;
        std::memset(report, 0, kHidStatusReportUsed);
        report[0] = statuses.front();
        // Keeping the last entry leaves front() valid on later fetches, so a script needs at least
        // one status before the first fetch.
        if (statuses.size() > 1) statuses.pop_front();
        std::memcpy(report + kHidStatusDataOffset, data, sizeof data);
        return 0;
    }
    void Settle(uint32_t ms) override { settles.push_back(ms); }
};

struct Row {
    std::string name;
    std::deque<uint8_t> statuses;
    int result;
    int sends;
    int fetches;
};

TEST(HidTransaction, StatusTable) {
    // A lone AdapterRetry answers both sends, which gives 2 sends and 2 fetches. After a retry an
    // unknown status yields LinkRetryExhausted, not the LinkNoReply it gives on the first send.
    const Row rows[] = {
        {"done at once", {AdapterDone}, LinkOk, 1, 1},
        {"busy twice then done", {AdapterBusy, AdapterBusy, AdapterDone}, LinkOk, 1, 3},
        {"idle", {AdapterIdle}, LinkNoReply, 1, 1},
        {"error", {AdapterError}, LinkError, 1, 1},
        {"fault", {AdapterFault}, LinkFault, 1, 1},
        {"unknown status", {6}, LinkNoReply, 1, 1},
        {"retry twice: sent exactly twice", {AdapterRetry}, LinkRetryExhausted, 2, 2},
        {"retry then unknown", {AdapterRetry, 9}, LinkRetryExhausted, 2, 2},
        {"retry then done", {AdapterRetry, AdapterDone}, LinkOk, 2, 2},
        {"retry then fault", {AdapterRetry, AdapterFault}, LinkFault, 2, 2},
        // The first fetch and 500 more: the budget bounds the transaction.
        {"stays busy", {AdapterBusy}, LinkNoReply, 1, 501},
        {"done on the last poll", [] {
             std::deque<uint8_t> s(500, AdapterBusy);
             s.push_back(AdapterDone);
             return s;
         }(),
         LinkOk, 1, 501},
        {"done one poll past the budget", [] {
             // The first fetch and 500 polls use up all 501 busy entries, so AdapterDone is never
             // fetched.
             std::deque<uint8_t> s(501, AdapterBusy);
             s.push_back(AdapterDone);
             return s;
         }(),
         LinkNoReply, 1, 501},
        // The budget is not renewed by the repeat.
        {"busy, retry, busy", [] {
             // The first send takes 301 fetches: its first fetch and 300 polls, the last of which
             // returns the retry. The second send has its own first fetch plus the 200 polls left,
             // so the total is 301 + 201 = 502.
             std::deque<uint8_t> s(300, AdapterBusy);
             s.push_back(AdapterRetry);
             s.push_back(AdapterBusy);
             return s;
         }(),
         LinkNoReply, 2, 502},
    };
    for (const Row& r : rows) {
        CScriptedExchange x;
        x.statuses = r.statuses;
        uint8_t buffer[4] = {};
        const HidRequestBlock block = HidBuildRequest(31, 4, false, nullptr, 4);
        EXPECT_EQ(HidRunTransaction(x, block, false, 0, buffer, 4), r.result) << r.name;
        EXPECT_EQ(x.sends, r.sends) << r.name;
        EXPECT_EQ(x.fetches, r.fetches) << r.name;
    }
}

TEST(HidTransaction, ReadOf32BytesTakesReportBytes2To33) {
    CScriptedExchange x;
    x.statuses = {AdapterDone};
    // Distinct values from 0x40 to 0x5F expose a copy from the wrong offset: starting one byte
    // early would put a zero in buffer[0].
    for (int i = 0; i < 32; ++i) x.data[i] = static_cast<uint8_t>(0x40 + i);
    uint8_t buffer[33];
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(HidRunTransaction(x, HidBuildRequest(31, 4, false, nullptr, 32), false, 0, buffer, 32), LinkOk);
    EXPECT_EQ(0, std::memcmp(buffer, x.data, 32));
    EXPECT_EQ(buffer[32], 0xEE);  // nothing past len
}

TEST(HidTransaction, FailedReadLeavesTheBufferAlone) {
    CScriptedExchange x;
    x.statuses = {AdapterError};
    x.data[0] = 0x55;
    uint8_t buffer[2] = {0xEE, 0xEE};
    EXPECT_EQ(HidRunTransaction(x, HidBuildRequest(31, 4, false, nullptr, 2), false, 0, buffer, 2), LinkError);
    EXPECT_EQ(buffer[0], 0xEE);
}

TEST(HidTransaction, ExchangeFailuresAreIoErrors) {
    struct Failure {
        std::string name;
        bool failSend;
        int failFetchAt;
        std::deque<uint8_t> statuses;
    };
    const Failure rows[] = {
        {"send refused", true, -1, {AdapterDone}},
        {"first fetch fails", false, 0, {AdapterDone}},
        {"fetch fails while busy", false, 3, {AdapterBusy}},
        {"fetch fails after the repeat", false, 1, {AdapterRetry}},
    };
    for (const Failure& r : rows) {
        CScriptedExchange x;
        x.failSend = r.failSend;
        x.failFetchAt = r.failFetchAt;
        x.statuses = r.statuses;
        const uint8_t data[1] = {1};
        EXPECT_EQ(HidRunTransaction(x, HidBuildRequest(31, 5, true, data, 1), true, 0, nullptr, 1), LinkIoError)
            << r.name;
    }
}

// The delay applies to each send, so a retried write with 25 ms settles twice. A zero delay skips
// Settle altogether rather than calling it with 0, and a read ignores the value.
TEST(HidTransaction, SettleDelayOnlyForWritesAndAgainOnEachSend) {
    CScriptedExchange write;
    write.statuses = {AdapterRetry, AdapterDone};
    const uint8_t data[1] = {7};
    EXPECT_EQ(HidRunTransaction(write, HidBuildRequest(31, 5, true, data, 1), true, 25, nullptr, 1), LinkOk);
    EXPECT_EQ(write.settles, (std::vector<uint32_t>{25, 25}));

    CScriptedExchange noDelay;
    noDelay.statuses = {AdapterDone};
    EXPECT_EQ(HidRunTransaction(noDelay, HidBuildRequest(31, 5, true, data, 1), true, 0, nullptr, 1), LinkOk);
    EXPECT_TRUE(noDelay.settles.empty());

    CScriptedExchange read;
    read.statuses = {AdapterDone};
    uint8_t buffer[1];
    EXPECT_EQ(HidRunTransaction(read, HidBuildRequest(31, 4, false, nullptr, 1), false, 25, buffer, 1), LinkOk);
    EXPECT_TRUE(read.settles.empty());
}

}  // namespace
