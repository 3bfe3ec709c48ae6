/*
 * Collects received bytes in one buffer and cuts checked request frames from it. Next only moves
 * start_ forward; the consumed bytes are erased at the following Feed. Call Next after each Feed
 * until it returns something other than Frame, since one chunk may hold several.
 */
#include "sim/server/request_reader.h"

#include <algorithm>

namespace srv {

void RequestReader::Feed(const uint8_t* bytes, size_t n) {
    Compact();
    buffer_.insert(buffer_.end(), bytes, bytes + n);
}

void RequestReader::Compact() {
    if (start_ == 0) return;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
}

RequestReader::Status RequestReader::Next(RequestFrame* out) {
    using ctwire::request::kHeaderSize;
    for (;;) {
        const auto from = buffer_.begin() + static_cast<std::ptrdiff_t>(start_);
        // Without a marker in 10 bytes start_ becomes 7; the max below keeps it from moving back
        // over consumed bytes.
        const auto marker = std::search(from, buffer_.end(), ctwire::kMagicBytes.begin(), ctwire::kMagicBytes.end());
        // Keep up to three trailing bytes: they may be the start of a marker.
        start_ = marker != buffer_.end() ? static_cast<size_t>(marker - buffer_.begin())
                                         : std::max(start_, buffer_.size() > 3 ? buffer_.size() - 3 : 0);
        if (buffer_.size() - start_ < kHeaderSize) return Status::NeedMore;
        const auto header = ctwire::DecodeRequestHeader(buffer_.data() + start_);
        if (!header) {
            ++badHeaders;
            ++start_;  // look for the next marker after this one
            continue;
        }
        // start_ stays on this header, so later calls return TooLong again.
        if (header->payloadLength > kMaxRequestPayload) return Status::TooLong;
        if (buffer_.size() - start_ < kHeaderSize + header->payloadLength) return Status::NeedMore;
        const uint8_t* payload = buffer_.data() + start_ + kHeaderSize;
        // Moved before the checksum test, so a damaged payload is skipped whole; payload stays
        // valid because nothing is erased here.
        start_ += kHeaderSize + header->payloadLength;
        if (ctwire::Checksum(payload, header->payloadLength) != header->payloadChecksum) {
            ++badPayloads;
            continue;
        }
        out->header = *header;
        out->payload.assign(payload, payload + header->payloadLength);
        return Status::Frame;
    }
}

}  // namespace srv
