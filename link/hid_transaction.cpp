#include "link/hid_transaction.h"

#include <cstring>

int HidRunTransaction(CHidExchange& exchange, const HidRequestBlock& block, bool write, uint32_t settleDelayMs,
                      uint8_t* readBuffer, uint32_t len) {
    int polls = kHidPollBudget;
    int sends = kHidSendBudget;
    int result = LinkNoReply;
    uint8_t report[kHidStatusReportUsed];
    for (;;) {
        if (exchange.SendRequest(block) != 0) return LinkIoError;
        if (write && settleDelayMs != 0) exchange.Settle(settleDelayMs);
        if (exchange.FetchStatus(report) != 0) return LinkIoError;
        // Back-to-back polls: the adapter answers within a bus transaction,
        // and a sleep here would add its whole granularity to every reply.
        while (report[0] == AdapterBusy && polls > 0) {
            --polls;
            if (exchange.FetchStatus(report) != 0) return LinkIoError;
        }
        switch (report[0]) {
            case AdapterIdle: return LinkNoReply;
            case AdapterBusy: return LinkNoReply;  // poll budget used up
            case AdapterDone:
                if (!write) std::memcpy(readBuffer, report + kHidStatusDataOffset, len);
                return LinkOk;
            case AdapterError: return LinkError;
            case AdapterRetry:
                result = LinkRetryExhausted;
                if (--sends > 0) continue;
                return result;
            case AdapterFault: return LinkFault;
            default: return result;  // a status this link does not know
        }
    }
}
