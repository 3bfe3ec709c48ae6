// The cloud client's receive side on arbitrary bytes: the stream is cut
// into chunks of arbitrary sizes and parsed as the receive thread does, and
// every complete response goes through the client's decoders. The parser
// must hand out only whole, bounded payloads, and no decoder may read
// outside its payload (the sanitizers watch for that).
//
// Input: byte 0 picks the chunking, byte 1 the debug listing; the rest is
// the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "cloud/ct_client.h"
#include "cloud/ct_response.h"

namespace {

// The decoders' records and their events. Never started, so it makes no
// connection and its requests are dropped.
CTClient& Client() {
    static CTClient* client = new CTClient;  // lives until the process ends
    return *client;
}

class Sink : public CTEventSink {
public:
    void Notify(uint32_t event, uint32_t, uint32_t result, uint32_t extra) override {
        if (event == CTEventProgress && (extra >= result || result > kCTMaxPayloadLength)) std::abort();
    }
};

void CheckImages(CTClient& client) {
    auto& p = client.firmwarePackage;
    CMLockGuard hold(p.lock);
    if (uint64_t(p.firmwareImage.length) + p.resourceImage.length > kCTMaxUnpackedSize) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    CTClient& client = Client();
    uint32_t chunkSeed = data[0] * 2654435761u + 1;
    client.debugListing = data[1] & 1;
    data += 2;
    size -= 2;

    Sink sink;
    CTResponse parser(&sink);
    size_t at = 0;
    while (at < size) {
        // Chunks of 1 to 64 bytes mostly, now and then up to the receive
        // buffer's 16384.
        chunkSeed = chunkSeed * 1103515245u + 12345u;
        const size_t want = (chunkSeed >> 16) % 8 == 0 ? 1 + (chunkSeed >> 8) % 16384 : 1 + (chunkSeed >> 16) % 64;
        const size_t n = want < size - at ? want : size - at;
        if (!parser.Parse(data + at, static_cast<uint32_t>(n))) parser.Reset();  // the client reconnects
        at += n;
        while (CTResponseData* r = parser.PopNow()) {
            std::unique_ptr<CTResponseData> response(r);
            if (r->length != r->payloadLength || r->payloadLength > kCTMaxPayloadLength) std::abort();
            client.Dispatch(*r);
            CheckImages(client);
        }
    }
    return 0;
}
