// The cloud client's receive side on arbitrary bytes: the stream is cut
// into chunks of arbitrary sizes and parsed as the receive thread does, and
// every complete response goes through the client's decoders. What a
// hostile stream must never achieve:
// - a read past a chunk or past a payload: each chunk and each payload the
//   decoders get sits in a block of exactly its size, so the sanitizer sees
//   any byte beyond it;
// - a response the protocol refuses: every response handed out must be a
//   frame of the stream, start marker, header checksum and (with a
//   payload) payload checksum right, checked here from the frame layout
//   itself;
// - a change by a refused answer: a refused login leaves the login record
//   as it was, a refused package leaves no image.
//
// Input: byte 0 picks the chunking, byte 1 the debug listing (bit 0) and
// whether the checksums of the frames in the stream are made right first
// (bit 1: so that mutated payloads reach the decoders); the rest is the
// stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cloud/ct_client.h"
#include "cloud/ct_response.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// The decoders' records and their events. Never started, so it makes no
// connection and its requests are dropped.
CTClient& Client() {
    static CTClient* client = new CTClient;  // lives until the process ends
    return *client;
}

class Sink : public CTEventSink {
public:
    void Notify(uint32_t event, uint32_t, uint32_t result, uint32_t extra) override {
        // Progress is told only while the payload is still short.
        if (event == CTEventProgress) Check(extra < result && result <= kCTMaxPayloadLength);
    }
};

uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Bytes plus their checksum add up to 0 modulo 2^32.
bool SumsToZero(const uint8_t* p, size_t n, uint32_t checksum) {
    uint32_t sum = checksum;
    for (size_t i = 0; i < n; ++i) sum += p[i];
    return sum == 0;
}

// Whether stream[at..end) begins with a frame the protocol accepts that
// carries exactly this response: the 28-byte header (FF AA AA FF, tag,
// result, kind, payload length, payload checksum, header checksum over
// bytes 0..23), then the payload.
bool FrameAt(const uint8_t* stream, size_t at, size_t end, const CTResponseData& r) {
    constexpr size_t kHeader = 28;
    if (end - at < kHeader || end - at - kHeader < r.payloadLength) return false;
    const uint8_t* h = stream + at;
    if (h[0] != 0xFF || h[1] != 0xAA || h[2] != 0xAA || h[3] != 0xFF) return false;
    if (!SumsToZero(h, 24, U32(h + 24))) return false;
    if (U32(h + 4) != r.tag || U32(h + 8) != r.result || U32(h + 12) != r.kind || U32(h + 16) != r.payloadLength)
        return false;
    // A frame without payload is taken at once: there is no payload
    // checksum to test.
    if (r.payloadLength == 0) return true;
    const uint8_t* payload = h + kHeader;
    return std::memcmp(payload, r.data, r.payloadLength) == 0 && SumsToZero(payload, r.payloadLength, U32(h + 20));
}

// Finds the response's frame at or after *from in the bytes parsed so far
// and moves *from past it; responses come out in stream order.
bool FoundInStream(const uint8_t* stream, size_t end, size_t* from, const CTResponseData& r) {
    for (size_t at = *from; at < end; ++at) {
        if (FrameAt(stream, at, end, r)) {
            *from = at + 28 + r.payloadLength;
            return true;
        }
    }
    return false;
}

// Writes the right checksums into every frame of the stream that has a
// start marker and a payload length that fits what follows.
void RepairChecksums(std::vector<uint8_t>& s) {
    const auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    size_t at = 0;
    while (s.size() - at >= 28) {
        if (s[at] != 0xFF || s[at + 1] != 0xAA || s[at + 2] != 0xAA || s[at + 3] != 0xFF) {
            ++at;
            continue;
        }
        const uint32_t length = U32(&s[at + 16]);
        if (length > s.size() - at - 28) {
            ++at;
            continue;
        }
        uint32_t sum = 0;
        for (size_t i = 0; i < length; ++i) sum += s[at + 28 + i];
        put(at + 20, 0u - sum);
        sum = 0;
        for (size_t i = 0; i < 24; ++i) sum += s[at + i];
        put(at + 24, 0u - sum);
        at += 28 + length;
    }
}

// A copy of the response whose payload block is exactly its length (a
// buffer the parser grew has room beyond it).
std::unique_ptr<CTResponseData> ExactCopy(const CTResponseData& r) {
    auto copy = std::make_unique<CTResponseData>();
    copy->tag = r.tag;
    copy->result = r.result;
    copy->kind = r.kind;
    copy->payloadLength = r.payloadLength;
    if (r.payloadLength) {
        copy->data = static_cast<uint8_t*>(std::malloc(r.payloadLength));  // freed by the buffer
        Check(copy->data != nullptr);
        std::memcpy(copy->data, r.data, r.payloadLength);
        copy->capacity = copy->length = r.payloadLength;
    }
    return copy;
}

std::vector<uint8_t> Bytes(const CMBuffer& b) { return std::vector<uint8_t>(b.data, b.data + b.length); }

void DispatchChecked(CTClient& client, CTResponseData& r) {
    const bool refusedLogin = r.kind == 10 && r.result != 0;
    std::vector<uint8_t> nameBefore;
    uint32_t valueBefore = 0;
    if (refusedLogin) {
        CMLockGuard hold(client.LoginRecord().lock);
        nameBefore = Bytes(client.LoginRecord().userName);
        valueBefore = client.LoginRecord().userValue;
    }
    // The client decodes only the package it asked for.
    if (r.kind == 210 || r.kind == 211) client.RequestFirmware(nullptr, 0, 0, 0);
    client.Dispatch(r);
    if (refusedLogin) {
        CMLockGuard hold(client.LoginRecord().lock);
        Check(Bytes(client.LoginRecord().userName) == nameBefore && client.LoginRecord().userValue == valueBefore);
    }
    auto& p = client.FirmwarePackage();
    CMLockGuard hold(p.lock);
    if ((r.kind == 210 || r.kind == 211) && r.result != 0) Check(p.firmwareImage.length == 0 && p.resourceImage.length == 0);
    Check(uint64_t(p.firmwareImage.length) + p.resourceImage.length <= kCTMaxUnpackedSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    CTClient& client = Client();
    uint32_t chunkSeed = data[0] * 2654435761u + 1;
    client.SetDebugListing(data[1] & 1);
    const bool repair = data[1] & 2;
    std::vector<uint8_t> stream(data + 2, data + size);
    if (repair) RepairChecksums(stream);
    data = stream.data();
    size = stream.size();

    Sink sink;
    CTResponse parser(&sink);
    size_t at = 0;
    size_t frameSearch = 0;
    while (at < size) {
        // Chunks of 1 to 64 bytes mostly, now and then up to the receive
        // buffer's 16384.
        chunkSeed = chunkSeed * 1103515245u + 12345u;
        const size_t want = (chunkSeed >> 16) % 8 == 0 ? 1 + (chunkSeed >> 8) % 16384 : 1 + (chunkSeed >> 16) % 64;
        const size_t n = want < size - at ? want : size - at;
        const std::vector<uint8_t> chunk(data + at, data + at + n);
        if (!parser.Parse(chunk.data(), static_cast<uint32_t>(n))) parser.Reset();  // the client reconnects
        at += n;
        while (CTResponseData* r = parser.PopNow()) {
            std::unique_ptr<CTResponseData> response(r);
            Check(r->length == r->payloadLength && r->payloadLength <= kCTMaxPayloadLength);
            Check(FoundInStream(data, at, &frameSearch, *r));
            std::unique_ptr<CTResponseData> exact = ExactCopy(*r);
            DispatchChecked(client, *exact);
        }
    }
    return 0;
}
