#include "cloud/ct_response.h"

#include "support/cm_thread.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Byte sum of a block; the payload checksum is its negation, summed chunk by
// chunk while the bytes are still in the cache. It is the parser's main cost
// per byte, more than the copy into the record, so it uses the widest adds
// at hand: on x86-64 (SSE2 is part of it) one sum-of-absolute-differences
// against zero adds 16 bytes into two 64-bit lanes. Four sums side by side,
// 64 bytes a step: with one, each add waits for the one before it, and the
// sum took as long as the copy (0.47 of a plain copy for both, against 0.74
// with four).
#if defined(__SSE2__)
uint32_t ByteSum(const uint8_t* p, uint32_t n) {
    const __m128i zero = _mm_setzero_si128();
    auto sad = [&](uint32_t at) {
        return _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), zero);
    };
    __m128i a = zero, b = zero, c = zero, d = zero;
    uint32_t i = 0;
    for (; n - i >= 64; i += 64) {
        a = _mm_add_epi64(a, sad(i));
        b = _mm_add_epi64(b, sad(i + 16));
        c = _mm_add_epi64(c, sad(i + 32));
        d = _mm_add_epi64(d, sad(i + 48));
    }
    __m128i lanes = _mm_add_epi64(_mm_add_epi64(a, b), _mm_add_epi64(c, d));
    for (; n - i >= 16; i += 16) lanes = _mm_add_epi64(lanes, sad(i));
    uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), lanes);
    uint32_t sum = uint32_t(halves[0] + halves[1]);
    for (; i < n; ++i) sum += p[i];
    return sum;
}
#else
// Elsewhere eight bytes at a time: the bytes of each word are added into
// four 16-bit lanes, which are folded into the total before they can
// overflow (128 words add at most 128 * 2 * 255 to a lane).
uint32_t ByteSum(const uint8_t* p, uint32_t n) {
    constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
    constexpr uint32_t kWordsPerFold = 128;
    uint32_t sum = 0;
    uint32_t i = 0;
    while (n - i >= 8) {
        uint64_t lanes = 0;
        for (uint32_t w = 0; w < kWordsPerFold && n - i >= 8; ++w, i += 8) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            lanes += (word & kLowBytes) + ((word >> 8) & kLowBytes);
        }
        sum += uint32_t(lanes & 0xFFFF) + uint32_t((lanes >> 16) & 0xFFFF) + uint32_t((lanes >> 32) & 0xFFFF) +
               uint32_t(lanes >> 48);
    }
    for (; i < n; ++i) sum += p[i];
    return sum;
}
#endif

}  // namespace

CTResponse::~CTResponse() { delete current; }

void CTResponse::Reset() {
    delete current;
    current = nullptr;
    expectHeader = 1;
    headerCount = 0;
}

void CTResponse::Report(uint32_t event, uint32_t kind, uint32_t result, uint32_t extra) {
    if (owner) owner->Notify(event, kind, result, extra);
}

namespace {

// How often a wait for room looks whether it should go on waiting.
constexpr auto kRoomPoll = std::chrono::milliseconds(100);

uint64_t Cost(const CTResponseData& r) { return uint64_t(r.payloadLength) + kCTQueuedRecordCost; }

}  // namespace

void CTResponse::Queue(CTResponseData* data) {
    // Told first: once pushed, the dispatch thread may decode and free it.
    if (owner) owner->Queued(*data);
    Enqueue(data);
}

void CTResponse::Enqueue(CTResponseData* data) {
    queuedBytes_ += Cost(*data);
    ++queuedItems_;
    Push(data);
}

void CTResponse::Finished(CTResponseData* data) {
    queuedBytes_ -= Cost(*data);
    --queuedItems_;
    delete data;
    roomFreed_.Release();
}

bool CTResponse::WaitForRoom(const std::function<bool()>& keepWaiting) {
    while (Full()) {
        if (roomFreed_.WaitFor(kRoomPoll)) continue;
        if (CMStopRequested() || !keepWaiting()) return false;
    }
    return true;
}

int CTResponse::Parse(const uint8_t* bytes, uint32_t n) {
    uint32_t i = 0;
    while (i < n) {
        if (expectHeader) {
            bool trusted = true;
            i += ParseHeaderByte(bytes[i], &trusted);
            if (!trusted) return 0;
        } else {
            const uint32_t used = ParsePayload(bytes + i, n - i);
            if (used == 0) return 0;
            i += used;
        }
    }
    return 1;
}

uint32_t CTResponse::ParseHeaderByte(uint8_t byte, bool* trusted) {
    const uint32_t at = headerCount;
    header[headerCount++] = byte;
    // A byte that breaks the start marker is dropped, not tried again as a
    // first byte: FF FF AA AA FF therefore loses the frame that follows.
    if (at < ctwire::kMagicBytes.size() && byte != ctwire::kMagicBytes[at]) {
        headerCount = 0;
        return 1;
    }
    if (headerCount < ctwire::response::kHeaderSize) return 1;
    headerCount = 0;
    if (!ctwire::ResponseHeaderChecksumOk(header)) {
        Report(CTEventHeaderChecksum, 0);
        return 1;
    }
    const ctwire::ResponseHeader h = ctwire::DecodeResponseHeader(header);
    if (h.payloadLength > kCTMaxPayloadLength) {
        *trusted = false;
        return 1;
    }
    Report(CTEventHeader, h.kind);
    auto* data = new CTResponseData;
    data->tag = h.tag;
    data->result = h.result;
    data->kind = h.kind;
    data->payloadLength = h.payloadLength;
    if (h.payloadLength == 0) {
        Queue(data);
        return 1;
    }
    // The whole payload is reserved once, so a large package is copied into
    // place chunk by chunk and never regrown.
    if (!data->Reserve(h.payloadLength)) {
        delete data;
        *trusted = false;
        return 1;
    }
    current = data;
    expectedChecksum_ = h.payloadChecksum;
    payloadSum_ = 0;
    expectHeader = 0;
    return 1;
}

uint32_t CTResponse::ParsePayload(const uint8_t* bytes, uint32_t n) {
    const uint32_t take = std::min(current->payloadLength - current->length, n);
    if (!current->Append(bytes, take)) {
        Reset();
        return 0;
    }
    payloadSum_ += ByteSum(bytes, take);
    if (current->length < current->payloadLength) {
        Report(CTEventProgress, current->kind, current->payloadLength, current->length);
        return take;
    }
    CTResponseData* done = current;
    current = nullptr;
    expectHeader = 1;
    headerCount = 0;
    if (0u - payloadSum_ == expectedChecksum_) {
        Queue(done);
    } else {
        const uint32_t kind = done->kind;
        delete done;
        Report(CTEventPayloadChecksum, kind);
    }
    return take;
}
