// Cuts the byte stream from a client back into request frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cloud/ct_wire.h"

namespace srv {

// The largest request a client sends is the 134-byte login; a header that
// declares much more cannot come from a sound client, and the bytes after
// it can no longer be trusted to be frames.
inline constexpr uint32_t kMaxRequestPayload = 4096;

struct RequestFrame {
    ctwire::RequestHeader header;
    std::vector<uint8_t> payload;
};

class RequestReader {
public:
    enum class Status {
        Frame,     // *out holds the next request
        NeedMore,  // the bytes so far end inside a frame (or hold none)
        TooLong,   // a valid header declared a payload above the bound
    };

    void Feed(const uint8_t* bytes, size_t n);
    // Skips noise up to the next start marker, and drops frames whose header
    // or payload checksum is wrong (counted below): the client does not send
    // a request twice, so a damaged one simply goes unanswered.
    Status Next(RequestFrame* out);
    // Bytes held that are not a whole request yet (after Next said NeedMore).
    bool HoldsPartial() const { return buffer_.size() > start_; }

    uint32_t badHeaders = 0;
    uint32_t badPayloads = 0;

private:
    void Compact();

    std::vector<uint8_t> buffer_;
    size_t start_ = 0;  // first byte not consumed yet
};

}  // namespace srv
