// Wire format of the serial link: request and reply frames, the two header
// bytes that address a register on the bus, and the byte-stuffed,
// flag-delimited framing (asynchronous HDLC-like, RFC 1662, with only the
// flag and the escape byte escaped). Both ends use this unit: the link and
// the simulated controller behind a pty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace uart {

// Framing bytes.
constexpr uint8_t kFlag = 0x7E;
constexpr uint8_t kEscape = 0x7D;
// An escaped byte is sent as kEscape followed by the byte XOR this value,
// so 0x7E travels as 7D 5E and 0x7D as 7D 5D.
constexpr uint8_t kEscapeXor = 0x20;

// Request frame, before stuffing.
constexpr uint8_t kRequestMarker = 0xC7;
constexpr size_t kReqMarker = 0;
constexpr size_t kReqSequence = 1;
constexpr size_t kReqReserved = 2;    // always 0
constexpr size_t kReqCount = 3;       // bytes from kReqH0 to the end
constexpr size_t kReqExpect = 4;      // read: expected reply payload (L + 1); write: 1
constexpr size_t kReqH0 = 5;
constexpr size_t kReqH1 = 6;
constexpr size_t kReqData = 7;        // write data, or the check byte of a read
constexpr size_t kReadRequestLength = 8;
constexpr size_t kWriteRequestOverhead = 8;  // a write request is L + 8 bytes

// Reply frame, after removing flags and escapes.
constexpr uint8_t kReplyMarker = 0x38;
constexpr size_t kRepMarker = 0;
constexpr size_t kRepSequence = 1;
constexpr size_t kRepLength = 3;      // payload length n
constexpr size_t kRepPayload = 4;
// Payload of a write reply.
constexpr uint8_t kWriteAck = 0xFF;

// Transactions move 1..32 bytes on the bus.
constexpr uint32_t kMaxTransfer = 32;
constexpr size_t kMaxRequestLength = kMaxTransfer + kWriteRequestOverhead;
constexpr size_t kMaxReplyLength = kRepPayload + kMaxTransfer + 1;
// Longest frame the deframer collects; anything longer is line garbage.
constexpr size_t kMaxFrameLength = 255;
// A collection shorter than this is not a frame (it cannot hold marker,
// sequence, reserved byte and length).
constexpr size_t kMinFrameLength = 3;

// Header bytes for bus address A (0..31), register R (0..15), direction W
// and length L (1..32); the socket link uses the same two bytes.
//   H0 = (A << 3) | (W << 1) | ((R >> 3) & 1)
//   H1 = ((R & 7) << 5) | ((L - 1) & 0x1F)
uint8_t HeaderH0(uint8_t address, uint8_t reg, bool write);
uint8_t HeaderH1(uint8_t reg, uint32_t len);

// Bitwise NOT of the XOR of the bytes.
uint8_t CheckByte(const uint8_t* bytes, size_t n);

// Build a request into `out` (at least kMaxRequestLength bytes); return its
// length, or 0 when len is outside 1..32.
size_t BuildReadRequest(uint8_t sequence, uint8_t address, uint8_t reg, uint32_t len, uint8_t* out);
size_t BuildWriteRequest(uint8_t sequence, uint8_t address, uint8_t reg, const uint8_t* data, uint32_t len,
                         uint8_t* out);

// The bytes on the wire: flag, stuffed frame, flag.
std::vector<uint8_t> StuffFrame(const uint8_t* frame, size_t n);

// Reply checks: marker, echoed sequence, payload length, and for a read the
// check byte over the data (copied to `data`, len bytes) or for a write the
// acknowledge byte. The frame must hold the whole payload it announces.
bool ReadReplyOk(const uint8_t* frame, size_t n, uint8_t sequence, uint32_t len, uint8_t* data);
bool WriteReplyOk(const uint8_t* frame, size_t n, uint8_t sequence);

// A request as the far end sees it.
struct Request {
    uint8_t sequence = 0;
    uint8_t address = 0;
    uint8_t reg = 0;
    bool write = false;
    uint32_t len = 0;                    // 1..32
    uint8_t data[kMaxTransfer] = {};     // write data
};
// Parse and check a request frame (marker, count byte, header, check byte).
bool ParseRequest(const uint8_t* frame, size_t n, Request* out);
// Build the reply frames the far end sends (unstuffed); return the length.
size_t BuildReadReply(uint8_t sequence, const uint8_t* data, uint32_t len, uint8_t* out);
size_t BuildWriteReply(uint8_t sequence, uint8_t* out);

// Cuts a byte stream into frames. A flag after an empty collection opens a
// frame, a flag after a non-empty one closes it, so the closing flag of one
// frame and the opening flag of the next may follow each other and runs of
// flags are harmless. Bytes outside a frame are dropped. A broken escape
// (7D followed by anything but 5E or 5D), or a frame longer than
// kMaxFrameLength, abandons the bytes collected so far: no partial frame is
// ever handed out. Escaped bytes outside a frame are dropped too, so line
// noise between frames cannot spill into the next one.
class Deframer {
public:
    // Feeds one byte; true when it closed a frame of at least
    // kMinFrameLength bytes, which Frame()/FrameLength() then show until the
    // next byte is fed.
    bool Feed(uint8_t b);
    // Forget any frame in progress and wait for an opening flag.
    void Reset();

    const uint8_t* Frame() const { return rx; }
    size_t FrameLength() const { return frameLength_; }

    uint8_t inFrame = 0;
    uint8_t rxCount = 0;
    uint8_t escapePending = 0;
    uint8_t rx[256] = {};

private:
    void Store(uint8_t b);
    void Abandon();
    bool OnFlag();

    size_t frameLength_ = 0;
};

}  // namespace uart
