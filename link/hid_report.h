// The adapter's HID report protocol, laid out in one place: the request
// block of a register transaction, the output report that carries it, the
// status report that answers it and the probe report that says the adapter
// is alive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// USB identity of the adapter.
constexpr uint16_t kHidAdapterVendorId = 0x16C0;
constexpr uint16_t kHidAdapterProductId = 0x06F5;

// Report ids: the request goes out as output report 2; input report 3
// carries the transaction's status and data; input report 1 is the probe.
constexpr uint8_t kHidReportRequest = 0x02;
constexpr uint8_t kHidReportStatus = 0x03;
constexpr uint8_t kHidReportProbe = 0x01;

// Request block: address, command byte, length - 1, 32 data bytes.
constexpr size_t kHidRequestBlockSize = 35;
constexpr size_t kHidRequestDataOffset = 3;
constexpr uint8_t kHidCommandWrite = 0x80;

// Status report as the link uses it (bytes after the report id): status,
// one byte the link ignores, then up to 32 bytes of read data.
constexpr size_t kHidStatusReportUsed = 34;
constexpr size_t kHidStatusDataOffset = 2;

// Probe report: two bytes, big-endian. The adapter counts as present only
// while the value lies in this range (it is the adapter's protocol level).
constexpr size_t kHidProbeBytes = 2;
constexpr uint16_t kHidProbeMin = 0x0100;
constexpr uint16_t kHidProbeMax = 0x0200;

// Smallest report lengths (report id byte included) with which a
// transaction can be carried: the status report must hold the bytes the
// link reads, and an output report must at least hold its id.
constexpr int32_t kHidMinInputReportLength = 34;
constexpr int32_t kHidMinOutputReportLength = 1;

// Status byte of input report 3.
enum AdapterStatus : uint8_t {
    AdapterIdle = 0,   // no request pending: the request never reached the bus
    AdapterBusy = 1,   // the bus transaction is still running
    AdapterDone = 2,
    AdapterError = 3,
    AdapterRetry = 4,  // the adapter wants the request sent again
    AdapterFault = 5,
};

using HidRequestBlock = std::array<uint8_t, kHidRequestBlockSize>;

// The command byte: bit 7 write, bits 6..3 register, bits 2..0 zero.
uint8_t HidCommandByte(uint8_t reg, bool write);

// Builds the request block of one transaction. `len` must be 1..32; for a
// write the data are copied and zero-filled to 32 bytes, a read carries
// zeros.
HidRequestBlock HidBuildRequest(uint8_t address, uint8_t reg, bool write, const uint8_t* data, uint32_t len);

// Output report 2 of `reportLength` bytes: the id, then the request block,
// cut when the report is shorter and zero-padded when it is longer. Empty
// when `reportLength` is below 1.
std::vector<uint8_t> HidBuildOutputReport(const HidRequestBlock& block, int32_t reportLength);

// The probe value of input report 1 (its first two bytes after the id).
uint16_t HidProbeValue(const uint8_t bytes[kHidProbeBytes]);
bool HidProbeInRange(uint16_t value);

// Bytes after the report id that a status report with this status must
// hold for the transaction to use it: the status byte, and for a finished
// read also the data. A device that sends fewer has not answered; reading
// on would take zeros for data.
size_t HidStatusBytesNeeded(uint8_t status, bool write, uint32_t len);

// True when reports of these lengths can carry the transaction. Besides the
// minimum lengths above, a read needs its data inside the status report: a
// report too short for them would hand back bytes the adapter never sent.
bool HidReportsCarry(int32_t inputReportLength, int32_t outputReportLength, bool write, uint32_t len);
