// The catalogue decoder on answers of every size up to the most entries a
// count can announce (65,535, 5 MiB), beyond what a fuzzer's input of a
// few kilobytes could hold: the input describes the answer, which is built
// from it. What a hostile catalogue must never achieve:
// - a read past the payload (it sits in a block of exactly its size);
// - a list in another order than newest first, the later received first
//   among equal versions, or with other entries than the whole ones present
//   (a debug build only with the debug listing);
// - a time that grows faster than the entries (the 10 s per input that
//   scripts/fuzz.sh allows is far above what a sort of 65,535 takes, and
//   far below what a sorted insert of them took);
// - a date without its terminator.
//
// Input: byte 0: bit 0 the debug listing, bits 1-2 the order of the
// versions (0 from the template, 1 descending, 2 ascending, 3 scattered);
// bytes 1-2 the count announced, bytes 3-4 the entries present (each u16,
// little-endian; at most 64 for each byte of template); byte 5 how many
// bytes are cut off the end; the rest is the template the 80-byte entries
// are cut from, in turn.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cloud/ct_firmware.h"
#include "cloud/ct_response.h"

namespace {

constexpr size_t kEntry = 80;
constexpr size_t kHeader = 6;

void Check(bool ok) {
    if (!ok) std::abort();
}

class Sink : public CTEventSink {
public:
    void Notify(uint32_t event, uint32_t kind, uint32_t, uint32_t) override {
        if (event == CTEventHandled && kind == 200) ++handled;
    }
    int handled = 0;
};

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Version(const CTResponseFirmwareNode& n) { return uint32_t(n.major) << 16 | uint32_t(n.minor) << 8 | n.patch; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size <= kHeader) return 0;
    const int debugListing = data[0] & 1;
    const int order = (data[0] >> 1) & 3;
    const uint16_t announced = U16(data + 1);
    // At most 64 entries for each byte of template: the largest answers
    // (a sort under the fuzzer's instrumentation takes a tenth of a second)
    // come from the inputs that carry a kilobyte of template, so that a
    // run of the targets stays short while every size is reached.
    const size_t budget = 64 * (size - kHeader);
    const uint16_t present = static_cast<uint16_t>(U16(data + 3) < budget ? U16(data + 3) : budget);
    const uint8_t cut = data[5];
    const uint8_t* tmpl = data + kHeader;
    const size_t tmplSize = size - kHeader;

    // The payload, written straight into a block of exactly its size. The
    // template gives one entry per 80 bytes it holds (one at least, its
    // bytes repeated), taken in turn.
    const size_t full = 2 + size_t(present) * kEntry;
    const size_t length = full > cut ? full - cut : 0;
    const size_t templates = tmplSize >= kEntry ? tmplSize / kEntry : 1;
    std::vector<uint8_t> entries(templates * kEntry);
    for (size_t j = 0; j < entries.size(); ++j) entries[j] = tmpl[j % tmplSize];
    auto response = std::make_unique<CTResponseData>();
    response->kind = 200;
    response->payloadLength = static_cast<uint32_t>(length);
    if (length) {
        response->data = static_cast<uint8_t*>(std::malloc(length));  // freed by the buffer
        Check(response->data != nullptr);
        response->capacity = response->length = static_cast<uint32_t>(length);
        uint8_t* out = response->data;
        const uint8_t count[2] = {static_cast<uint8_t>(announced), static_cast<uint8_t>(announced >> 8)};
        std::memcpy(out, count, length < 2 ? length : 2);
        uint32_t scatter = announced * 2654435761u + 1;
        for (size_t i = 0; i < present && 2 + i * kEntry < length; ++i) {
            uint8_t e[kEntry];
            std::memcpy(e, &entries[(i % templates) * kEntry], kEntry);
            // The received place as the identifier, so that the order
            // among equal versions can be checked.
            const uint32_t id = static_cast<uint32_t>(i);
            std::memcpy(e, &id, 4);
            uint32_t v = 0;
            if (order == 1) v = uint32_t(present - i) / 2;
            if (order == 2) v = uint32_t(i) / 3;
            if (order == 3) v = (scatter = scatter * 1103515245u + 12345u) >> 16 & 0x3FF;
            if (order != 0) {
                e[4] = static_cast<uint8_t>(v >> 16);
                e[5] = static_cast<uint8_t>(v >> 8);
                e[6] = static_cast<uint8_t>(v);
            }
            const size_t room = length - (2 + i * kEntry);
            std::memcpy(out + 2 + i * kEntry, e, room < kEntry ? room : kEntry);
        }
    }

    // The entries the answer holds whole, as it announces them.
    size_t whole = length > 2 ? (length - 2) / kEntry : 0;
    if (whole > announced) whole = announced;
    if (length <= 2) whole = 0;
    size_t expected = 0;
    for (size_t i = 0; i < whole; ++i)
        if (debugListing || response->data[2 + i * kEntry + 7] == 0) ++expected;

    static CTResponseFirmwareList* list = new CTResponseFirmwareList;  // lives until the process ends
    Sink sink;
    list->owner = &sink;
    list->Decode(*response, debugListing);
    list->owner = nullptr;
    Check(sink.handled == 1);

    CMLockGuard hold(list->lock);
    Check(list->count == static_cast<int32_t>(expected));
    size_t walked = 0;
    const CTResponseFirmwareNode* before = nullptr;
    for (CMNode* n = list->head; n; n = n->next, ++walked) {
        const auto* node = static_cast<const CTResponseFirmwareNode*>(n);
        Check(node->firmwareId < whole);
        Check(debugListing || node->debugBuild == 0);
        Check(node->createDate[31] == 0);
        if (before) {
            Check(Version(*before) >= Version(*node));
            if (Version(*before) == Version(*node)) Check(before->firmwareId > node->firmwareId);
        }
        before = node;
    }
    Check(walked == expected);
    return 0;
}
