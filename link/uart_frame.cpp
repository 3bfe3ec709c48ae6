/*
 * Builds and checks the serial link's requests and replies, and carries frames over a byte stream
 * between flag bytes. A built frame goes through StuffFrame on its way out; incoming bytes go one
 * at a time through Deframer::Feed, and the finished frame then goes to a reply check or to
 * ParseRequest. Stuffing knows nothing of the fields, and the field code sees only unstuffed
 * bytes. The sequence number ties a reply to its request, so the caller must keep the one it sent.
 */
#include "link/uart_frame.h"

#include <cstring>

namespace uart {

// Bits beyond the field are dropped, not refused: address 33 is sent as 1, and register 16 as 0
// once both header bytes are built.
uint8_t HeaderH0(uint8_t address, uint8_t reg, bool write) {
    return static_cast<uint8_t>(((address & 0x1F) << 3) | ((write ? 1 : 0) << 1) | ((reg >> 3) & 1));
}

uint8_t HeaderH1(uint8_t reg, uint32_t len) {
    return static_cast<uint8_t>(((reg & 7) << 5) | ((len - 1) & 0x1F));
}

uint8_t CheckByte(const uint8_t* bytes, size_t n) {
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i) x ^= bytes[i];
    return static_cast<uint8_t>(~x);
}

namespace {

bool LengthOk(uint32_t len) { return len >= 1 && len <= kMaxTransfer; }

void PutHeader(uint8_t sequence, uint8_t count, uint8_t expect, uint8_t h0, uint8_t h1, uint8_t* out) {
    out[kReqMarker] = kRequestMarker;
    out[kReqSequence] = sequence;
    out[kReqReserved] = 0;
    out[kReqCount] = count;
    out[kReqExpect] = expect;
    out[kReqH0] = h0;
    out[kReqH1] = h1;
}

}  // namespace

size_t BuildReadRequest(uint8_t sequence, uint8_t address, uint8_t reg, uint32_t len, uint8_t* out) {
    if (!LengthOk(len)) return 0;
    // The count covers H0, H1 and the check byte; the device answers with
    // the data and its own check byte.
    PutHeader(sequence, 3, static_cast<uint8_t>(len + 1), HeaderH0(address, reg, false), HeaderH1(reg, len), out);
    // The check starts at H0; the marker, sequence and count before it are not covered.
    out[kReqData] = CheckByte(out + kReqH0, 2);
    return kReadRequestLength;
}

size_t BuildWriteRequest(uint8_t sequence, uint8_t address, uint8_t reg, const uint8_t* data, uint32_t len,
                         uint8_t* out) {
    if (!LengthOk(len) || data == nullptr) return 0;
    // A write of 8 bytes counts 11 (H0, H1, data, check byte) and expects a single byte back, the
    // acknowledgement.
    PutHeader(sequence, static_cast<uint8_t>(len + 3), 1, HeaderH0(address, reg, true), HeaderH1(reg, len), out);
    std::memcpy(out + kReqData, data, len);
    out[kReqData + len] = CheckByte(out + kReqH0, 2 + len);
    return len + kWriteRequestOverhead;
}

std::vector<uint8_t> StuffFrame(const uint8_t* frame, size_t n) {
    std::vector<uint8_t> wire;
    // Room for the worst case, where every byte is escaped, plus the two flags.
    wire.reserve(2 * n + 2);
    wire.push_back(kFlag);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = frame[i];
        if (b == kFlag || b == kEscape) {
            wire.push_back(kEscape);
            wire.push_back(static_cast<uint8_t>(b ^ kEscapeXor));
        } else {
            wire.push_back(b);
        }
    }
    wire.push_back(kFlag);
    return wire;
}

namespace {

bool ReplyHead(const uint8_t* frame, size_t n, uint8_t sequence, uint32_t payload) {
    // The size test comes first so that the field reads stay inside the frame. Extra bytes after
    // the payload are accepted.
    return n >= kRepPayload + payload && frame[kRepMarker] == kReplyMarker && frame[kRepSequence] == sequence &&
           frame[kRepLength] == payload;
}

}  // namespace

bool ReadReplyOk(const uint8_t* frame, size_t n, uint8_t sequence, uint32_t len, uint8_t* data) {
    // The payload is the data plus its check byte, so a read of 4 needs a length byte of 5.
    if (!LengthOk(len) || frame == nullptr || !ReplyHead(frame, n, sequence, len + 1)) return false;
    const uint8_t* payload = frame + kRepPayload;
    if (payload[len] != CheckByte(payload, len)) return false;
    // Copied only once the check byte matches, so a bad reply leaves the caller's buffer alone. A
    // null `data` just verifies.
    if (data) std::memcpy(data, payload, len);
    return true;
}

// An acknowledgement has no check byte. Its payload length of 1 sets it apart from a read reply,
// which has at least 2.
bool WriteReplyOk(const uint8_t* frame, size_t n, uint8_t sequence) {
    return frame != nullptr && ReplyHead(frame, n, sequence, 1) && frame[kRepPayload] == kWriteAck;
}

bool ParseRequest(const uint8_t* frame, size_t n, Request* out) {
    if (frame == nullptr || out == nullptr || n < kReadRequestLength) return false;
    if (frame[kReqMarker] != kRequestMarker) return false;
    const uint8_t h0 = frame[kReqH0];
    const uint8_t h1 = frame[kReqH1];
    // Filled locally, so *out stays unchanged when a later test fails.
    Request r;
    r.sequence = frame[kReqSequence];
    r.address = static_cast<uint8_t>(h0 >> 3);
    r.write = (h0 >> 1) & 1;
    r.reg = static_cast<uint8_t>(((h0 & 1) << 3) | (h1 >> 5));
    r.len = (h1 & 0x1F) + 1u;
    const size_t dataLen = r.write ? r.len : 0;
    // The count byte covers H0, H1, the data and the check byte.
    if (frame[kReqCount] != dataLen + 3 || n < kReqH0 + dataLen + 3) return false;
    // The size test above must come first: this index depends on the length the frame itself
    // claims.
    if (frame[kReqData + dataLen] != CheckByte(frame + kReqH0, 2 + dataLen)) return false;
    if (r.write) std::memcpy(r.data, frame + kReqData, dataLen);
    *out = r;
    return true;
}

size_t BuildReadReply(uint8_t sequence, const uint8_t* data, uint32_t len, uint8_t* out) {
    if (!LengthOk(len) || data == nullptr) return 0;
    out[kRepMarker] = kReplyMarker;
    out[kRepSequence] = sequence;
    out[2] = 0;
    out[kRepLength] = static_cast<uint8_t>(len + 1);
    std::memcpy(out + kRepPayload, data, len);
    out[kRepPayload + len] = CheckByte(data, len);
    return kRepPayload + len + 1;
}

size_t BuildWriteReply(uint8_t sequence, uint8_t* out) {
    out[kRepMarker] = kReplyMarker;
    out[kRepSequence] = sequence;
    out[2] = 0;
    out[kRepLength] = 1;
    out[kRepPayload] = kWriteAck;
    return kRepPayload + 1;
}

void Deframer::Reset() {
    inFrame = 0;
    rxCount = 0;
    escapePending = 0;
    frameLength_ = 0;
}

// Leaves the frame without reporting it. Bytes are then ignored until a flag, which finds rxCount
// at 0 and opens a new frame.
void Deframer::Abandon() {
    inFrame = 0;
    rxCount = 0;
}

void Deframer::Store(uint8_t b) {
    if (!inFrame) return;
    // An overlong frame is dropped whole, not cut short; one of exactly kMaxFrameLength bytes
    // still passes.
    if (rxCount >= kMaxFrameLength) {
        Abandon();
        return;
    }
    rx[rxCount++] = b;
}

bool Deframer::OnFlag() {
    const bool complete = rxCount >= kMinFrameLength;
    frameLength_ = complete ? rxCount : 0;
    // A flag after stored bytes closes the frame and does not open the next, which needs its own
    // flag. A flag with nothing before it opens a frame or keeps it open, so repeated flags do no
    // harm.
    inFrame = rxCount == 0 ? 1 : 0;
    rxCount = 0;
    return complete;
}

// True means a frame has just ended and frameLength_ holds its size. The next call sets that to 0,
// so the caller must take the frame before feeding another byte.
bool Deframer::Feed(uint8_t b) {
    frameLength_ = 0;
    if (escapePending) {
        escapePending = 0;
        // Only the two bytes that StuffFrame escapes are valid here; anything else after an escape
        // gives up the frame.
        if (b == (kFlag ^ kEscapeXor) || b == (kEscape ^ kEscapeXor)) {
            Store(static_cast<uint8_t>(b ^ kEscapeXor));
            return false;
        }
        Abandon();
        // 7D 7E aborts the frame and the flag still marks a boundary, so the
        // frame that follows it is not lost.
        if (b == kFlag) return OnFlag();
        return false;
    }
    if (b == kFlag) return OnFlag();
    if (b == kEscape) {
        escapePending = 1;
        return false;
    }
    Store(b);
    return false;
}

}  // namespace uart
