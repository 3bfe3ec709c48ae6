// One register transaction over the adapter: send the request, wait the
// caller's settle time, poll the status report until the adapter gives a
// final answer, repeat the request when the adapter asks for it.
#pragma once

#include <cstdint>

#include "link/hid_report.h"
#include "link/link_types.h"

// What a transaction needs of the opened adapter. Each call returns 0 on
// success; any other value ends the transaction with LinkIoError.
class CHidExchange {
public:
    virtual ~CHidExchange() = default;
    // Sends output report 2 carrying `block`.
    virtual int SendRequest(const HidRequestBlock& block) = 0;
    // Fetches input report 3 into `report` (the bytes after the report id).
    virtual int FetchStatus(uint8_t report[kHidStatusReportUsed]) = 0;
    // The caller's settle delay between a write request and its first poll.
    virtual void Settle(uint32_t milliseconds) = 0;
};

// Busy polls after the first status fetch; not renewed when the request is
// sent again, so one transaction fetches at most 501 status reports.
constexpr int kHidPollBudget = 500;
// The request is sent at most twice.
constexpr int kHidSendBudget = 2;

// Runs one transaction whose arguments have been checked (len
// 1..32, `readBuffer` present for a read). Returns a LinkResult; on LinkOk
// for a read, `readBuffer` holds `len` bytes.
int HidRunTransaction(CHidExchange& exchange, const HidRequestBlock& block, bool write, uint32_t settleDelayMs,
                      uint8_t* readBuffer, uint32_t len);
