/*
 * Packs register reads and writes into marked frames and checks or cuts apart what comes back. The
 * requesting side builds a request and tests the reply against the kind and length it asked for,
 * since a reply names neither. The service side calls the parser on the front of its stream, drops
 * *consumed bytes and calls again until more bytes are needed. No state is kept here, so the
 * caller must hold on to an incomplete request between calls.
 */
#include "link/socket_frame.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kMaxAddress = 31;
constexpr uint8_t kMaxRegister = 15;

// With n 0 the data pointer is not touched, so a read may pass null. Headers 0x29 and 0x23 alone
// give NOT 0x0A = 0xF5.
uint8_t CheckByte(uint8_t h0, uint8_t h1, const uint8_t* data, size_t n) {
    uint8_t x = h0 ^ h1;
    for (size_t i = 0; i < n; ++i) x ^= data[i];
    return static_cast<uint8_t>(~x);
}

bool HasMarker(const uint8_t* rx, size_t n) {
    return n >= kSocketMarkerLength && std::memcmp(rx, kSocketMarker, kSocketMarkerLength) == 0;
}

// Length of the longest prefix of bytes[0..n) that is a prefix of the marker.
size_t MarkerPrefix(const uint8_t* bytes, size_t n) {
    size_t k = 0;
    while (k < n && k < kSocketMarkerLength && bytes[k] == kSocketMarker[k]) ++k;
    return k;
}

}  // namespace

// Address 5, register 9, write gives 0x28 | 2 | 1 = 0x2B; the register's low three bits go into
// the second header byte. An address above 31 would lose its top bits in the cast, so the request
// builder checks the range first.
uint8_t SocketHeader0(uint8_t address, uint8_t reg, bool write) {
    return static_cast<uint8_t>((address << 3) | ((write ? 1 : 0) << 1) | ((reg >> 3) & 1));
}

uint8_t SocketHeader1(uint8_t reg, uint32_t len) {
    return static_cast<uint8_t>(((reg & 7) << 5) | ((len - 1) & 0x1F));
}

size_t BuildSocketRequest(uint8_t address, uint8_t reg, bool write, uint32_t len, const uint8_t* data,
                          uint8_t* out) {
    if (len < 1 || len > kSocketMaxData || address > kMaxAddress || reg > kMaxRegister) return 0;
    if (write && !data) return 0;
    std::memcpy(out, kSocketMarker, kSocketMarkerLength);
    const uint8_t h0 = SocketHeader0(address, reg, write);
    const uint8_t h1 = SocketHeader1(reg, len);
    out[3] = h0;
    out[4] = h1;
    size_t n = 5;
    if (write) {
        std::memcpy(out + n, data, len);
        n += len;
    }
    out[n] = CheckByte(h0, h1, write ? data : nullptr, write ? len : 0);
    return n + 1;
}

bool IsSocketReadReply(const uint8_t* rx, size_t n, uint32_t len) {
    return HasMarker(rx, n) && n >= kSocketMarkerLength + len;
}

// A read reply whose first data byte is 0xFF passes too, so this is only meaningful after a write
// request.
bool IsSocketWriteReply(const uint8_t* rx, size_t n) {
    return HasMarker(rx, n) && n > kSocketMarkerLength && rx[kSocketMarkerLength] == kSocketWriteAck;
}

SocketParse ParseSocketRequest(const uint8_t* bytes, size_t n, SocketRequest* out, size_t* consumed) {
    *consumed = 0;
    // Skip to the first place a marker could start.
    size_t start = 0;
    while (start < n && MarkerPrefix(bytes + start, n - start) < std::min(n - start, kSocketMarkerLength)) ++start;
    // The loop stops at a whole marker or at a tail that may still grow into one. FF FF FE FD
    // drops one byte, while 41 FF FE drops only the 41 and keeps the split marker.
    if (start > 0) {
        *consumed = start;
        return SocketParse::kJunk;
    }
    if (n < kSocketMarkerLength + 2) return SocketParse::kNeedMore;
    const uint8_t h0 = bytes[3];
    const uint8_t h1 = bytes[4];
    const bool write = (h0 >> 1) & 1;
    const uint8_t length = static_cast<uint8_t>((h1 & 0x1F) + 1);
    const size_t dataLength = write ? length : 0;
    // A read names a length but carries no data, so its frame is 6 bytes whatever the length; a
    // write of 4 takes 10.
    const size_t total = kSocketRequestOverhead + dataLength;
    if (n < total) return SocketParse::kNeedMore;
    const uint8_t* data = bytes + 5;
    if (bytes[total - 1] != CheckByte(h0, h1, data, dataLength)) {
        *consumed = 1;
        return SocketParse::kBadCheck;
    }
    out->address = static_cast<uint8_t>(h0 >> 3);
    out->reg = static_cast<uint8_t>(((h0 & 1) << 3) | (h1 >> 5));
    out->write = write;
    out->length = length;
    // Clears what an earlier, longer request left behind; after a read the data is all zero.
    std::memset(out->data, 0, sizeof out->data);
    std::memcpy(out->data, data, dataLength);
    *consumed = total;
    return SocketParse::kFrame;
}

size_t BuildSocketReadReply(const uint8_t* data, uint32_t len, uint8_t* out) {
    if (len > kSocketMaxData) len = kSocketMaxData;
    std::memcpy(out, kSocketMarker, kSocketMarkerLength);
    std::memcpy(out + kSocketMarkerLength, data, len);
    return kSocketMarkerLength + len;
}

size_t BuildSocketWriteReply(uint8_t* out) {
    std::memcpy(out, kSocketMarker, kSocketMarkerLength);
    out[kSocketMarkerLength] = kSocketWriteAck;
    return kSocketMarkerLength + 1;
}
