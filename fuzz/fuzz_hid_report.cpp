// Feeds arbitrary bytes to what the HID link takes from the adapter: the
// report descriptor (report lengths), the status reports of a transaction
// and the reports the emulated adapter parses. Whatever the device sends,
// nothing may read or write out of bounds, a transaction must end within
// the protocol's budgets (2 sends; the first fetch and 500 busy polls, and
// one fetch after the repeat) with a known result, and a transaction that
// fails must leave the caller's buffer as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/hid_descriptor.h"
#include "link/hid_emulated.h"
#include "link/hid_report.h"
#include "link/hid_transaction.h"

namespace {

// Status reports cut from the input, 34 bytes each; once it runs out the
// last one repeats (an adapter that stays busy uses up the poll budget).
class CFuzzExchange final : public CHidExchange {
public:
    CFuzzExchange(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int SendRequest(const HidRequestBlock&) override {
        ++sends;
        return Next() == 0xEE ? 1 : 0;  // now and then the send fails
    }
    int FetchStatus(uint8_t report[kHidStatusReportUsed]) override {
        ++fetches;
        if (size_ - pos_ >= kHidStatusReportUsed) {
            for (size_t i = 0; i < kHidStatusReportUsed; ++i) last_[i] = Next();
        }
        std::memcpy(report, last_, kHidStatusReportUsed);
        return 0;
    }
    void Settle(uint32_t) override {}

    int sends = 0;
    int fetches = 0;

private:
    uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint8_t last_[kHidStatusReportUsed] = {};
};

void CheckTransaction(const uint8_t* data, size_t size) {
    if (size < 3) return;
    const bool write = data[0] & 1;
    const uint32_t len = 1 + data[1] % 32;
    const uint8_t reg = data[2];
    uint8_t payload[32] = {};
    std::memcpy(payload, data, std::min<size_t>(size, sizeof payload));
    const HidRequestBlock block = HidBuildRequest(31, reg, write, payload, len);
    if (block[2] != len - 1 || (block[1] & 0x07) != 0) std::abort();

    // A guard byte past `len` shows any write beyond the caller's buffer.
    uint8_t buffer[33];
    std::memset(buffer, 0xA5, sizeof buffer);
    CFuzzExchange exchange(data + 3, size - 3);
    const int result = HidRunTransaction(exchange, block, write, 1, write ? nullptr : buffer, len);
    if (result < LinkOk || result > LinkBadArgument) std::abort();
    if (exchange.sends > 2 || exchange.fetches > 1 + 500 + 1) std::abort();
    if (len < 32 && buffer[len] != 0xA5) std::abort();
    if (result != LinkOk)
        for (uint8_t b : buffer)
            if (b != 0xA5) std::abort();
}

void CheckOutputReport(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const int32_t length = static_cast<int32_t>((data[0] << 8 | data[1]) % 600) - 8;
    const HidRequestBlock block = HidBuildRequest(data[0] & 31, data[1], true, data, std::min<size_t>(size, 32));
    const std::vector<uint8_t> report = HidBuildOutputReport(block, length);
    if (report.size() != static_cast<size_t>(length < 1 ? 0 : length)) std::abort();
}

void CheckEmulatedAdapter(const uint8_t* data, size_t size) {
    if (size < 2) return;
    CHidEmulatedBus bus;
    auto adapter = bus.PlugAdapter();
    HidOpenError error;
    auto handle = bus.Open(bus.Enumerate().at(0), error);
    handle->SetOutputReport(data, size);
    // Any report id, any buffer length the host might pass.
    std::vector<uint8_t> report(1 + data[1] % 80);
    report[0] = data[0];
    // Never more bytes than the buffer holds, whatever was asked.
    const HidTransfer got = handle->GetInputReport(report.data(), report.size());
    if (got.Ok() && got.length > report.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HidReportLengths lengths;
    if (ParseHidReportLengths(data, size, lengths) && (lengths.input < 0 || lengths.output < 0)) std::abort();
    CheckTransaction(data, size);
    CheckOutputReport(data, size);
    CheckEmulatedAdapter(data, size);
    return 0;
}
