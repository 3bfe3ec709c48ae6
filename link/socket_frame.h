// The frames of the socket link, laid out in one place: the request the
// link sends to the local link service and the reply it gets back, plus the
// service side (cutting requests out of the TCP stream, building replies)
// that the simulated controller uses.
//
// Request: FF FE FD, H0, H1, [L data bytes for a write], check byte.
//   H0 = (address << 3) | (write << 1) | ((reg >> 3) & 1)
//   H1 = ((reg & 7) << 5) | ((L - 1) & 0x1F)
//   check = NOT (H0 XOR H1 XOR every data byte)
// Reply: FF FE FD followed by the L bytes read, or by FF for a write.
// Replies carry no check byte.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t kSocketMarker[3] = {0xFF, 0xFE, 0xFD};
constexpr size_t kSocketMarkerLength = 3;
// Marker, H0, H1 and the check byte.
constexpr size_t kSocketRequestOverhead = kSocketMarkerLength + 3;
constexpr size_t kSocketMaxData = 32;
constexpr size_t kSocketMaxRequest = kSocketRequestOverhead + kSocketMaxData;
constexpr size_t kSocketMaxReply = kSocketMarkerLength + kSocketMaxData;
// The byte a write reply carries after the marker.
constexpr uint8_t kSocketWriteAck = 0xFF;

// Header bytes of a transaction (shared in form with the serial link).
uint8_t SocketHeader0(uint8_t address, uint8_t reg, bool write);
uint8_t SocketHeader1(uint8_t reg, uint32_t len);

// Builds a request into out (room for kSocketMaxRequest bytes). Returns its
// length, or 0 when len is not 1..32, the address not 0..31, the register
// not 0..15 or a write has no data.
size_t BuildSocketRequest(uint8_t address, uint8_t reg, bool write, uint32_t len, const uint8_t* data,
                          uint8_t* out);

// True when the n bytes of one receive call are a read reply carrying len bytes.
bool IsSocketReadReply(const uint8_t* rx, size_t n, uint32_t len);
// True when the n bytes of one receive call are a write acknowledgement.
bool IsSocketWriteReply(const uint8_t* rx, size_t n);

// Service side.
struct SocketRequest {
    uint8_t address = 0;
    uint8_t reg = 0;
    bool write = false;
    uint8_t length = 0;  // 1..32
    uint8_t data[kSocketMaxData] = {};
};

enum class SocketParse {
    kNeedMore,  // the front of the stream may start a request: wait for more bytes
    kFrame,     // a request was cut out
    kBadCheck,  // a marker and header were there but the check byte was wrong
    kJunk,      // bytes that cannot start a request were skipped
};

// Looks at the front of a request stream. *consumed tells how many bytes to
// drop from the front: the whole request for kFrame, one byte for kBadCheck
// (so the search for the next marker starts inside the bad frame), the
// skipped bytes for kJunk, 0 for kNeedMore.
SocketParse ParseSocketRequest(const uint8_t* bytes, size_t n, SocketRequest* out, size_t* consumed);

// Replies into out (room for kSocketMaxReply bytes); returns their length.
size_t BuildSocketReadReply(const uint8_t* data, uint32_t len, uint8_t* out);
size_t BuildSocketWriteReply(uint8_t* out);
