// The cloud client's receive side: parsing a large package as it arrives in
// receive-buffer chunks, against a plain copy of the same bytes, and
// decoding a large catalogue.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cloud/ct_firmware.h"
#include "cloud/ct_response.h"
#include "cloud/ct_wire.h"

namespace {

constexpr size_t kChunk = 16384;         // the receive thread's buffer
constexpr size_t kPayload = 16u << 20;  // a large firmware package

// Built on the first call and kept for the whole run; callers fetch it before their timed loop, so
// encoding is never measured.
const ctwire::Bytes& LargeFrame() {
    static const ctwire::Bytes frame = [] {
        ctwire::Bytes payload(kPayload);
        // The shifted term moves the pattern on by one every 2048 bytes, so 256-byte blocks do not
        // repeat throughout: byte 0 is 0, byte 2048 is 1.
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
        return ctwire::EncodeResponseFrame(0, 0, ctwire::kFirmwarePlain, payload);
    }();
    return frame;
}

// Each pass uses a new parser, so the time includes building up and freeing the whole response,
// not just scanning it.
void BM_ParseLargePayloadInChunks(benchmark::State& state) {
    const ctwire::Bytes& frame = LargeFrame();
    for (auto _ : state) {
        CTResponse parser;
        for (size_t at = 0; at < frame.size(); at += kChunk) {
            // The payload alone makes 16777216 / 16384 = 1024 full chunks; what the frame adds to
            // it needs a shorter last one, which min keeps inside the frame.
            const size_t n = std::min(kChunk, frame.size() - at);
            parser.Parse(frame.data() + at, static_cast<uint32_t>(n));
        }
        // The popped response is owned here and freed within the pass, so 16 MiB results do not
        // pile up across iterations.
        std::unique_ptr<CTResponseData> r(parser.PopNow());
        benchmark::DoNotOptimize(r.get());
        if (!r) state.SkipWithError("no response");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(BM_ParseLargePayloadInChunks)->Unit(benchmark::kMillisecond);

// The floor: the same bytes copied chunk by chunk into one buffer.
void BM_MemcpyLargePayloadInChunks(benchmark::State& state) {
    const ctwire::Bytes& frame = LargeFrame();
    for (auto _ : state) {
        // Plain new leaves the bytes uninitialised, so the floor pays for allocation and copying
        // but not for zeroing first.
        std::unique_ptr<uint8_t[]> into(new uint8_t[frame.size()]);
        for (size_t at = 0; at < frame.size(); at += kChunk) {
            const size_t n = std::min(kChunk, frame.size() - at);
            std::memcpy(into.get() + at, frame.data() + at, n);
        }
        benchmark::DoNotOptimize(into.get());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy calls.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(BM_MemcpyLargePayloadInChunks)->Unit(benchmark::kMillisecond);

// A catalogue answer of `count` entries: versions scattered, a few debug
// builds among them; or (descending) each version below the one before,
// the order in which a sorted insert walked the whole list for each entry.
std::unique_ptr<CTResponseData> CatalogueAnswer(int count, bool descending) {
    std::vector<ctwire::FirmwareEntry> entries;
    for (int i = 0; i < count; ++i) {
        const uint32_t v = descending ? uint32_t(count - 1 - i) : (uint32_t(i) * 7919u) % 65536u;
        const bool debug = !descending && i % 17 == 0;
        entries.push_back({uint32_t(i), uint8_t(v >> 8), uint8_t(v >> 4), uint8_t(v), uint8_t(debug), 100000, 2000,
                           u"2024-05-01 12:00"});
    }
    const ctwire::Bytes payload = ctwire::EncodeFirmwareList(entries);
    auto response = std::make_unique<CTResponseData>();
    response->kind = ctwire::kFirmwareList;
    response->payloadLength = static_cast<uint32_t>(payload.size());
    response->Append(payload.data(), response->payloadLength);
    return response;
}

void DecodeCatalogue(benchmark::State& state, bool descending) {
    const auto response = CatalogueAnswer(static_cast<int>(state.range(0)), descending);
    CTResponseFirmwareList list;
    for (auto _ : state) {
        list.Decode(*response, 1);
        benchmark::DoNotOptimize(list.count);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_DecodeCatalogue(benchmark::State& state) { DecodeCatalogue(state, false); }
// 1000 builds: a large catalogue of a real device; 65,535: the most a count
// can announce, from a hostile or broken service.
BENCHMARK(BM_DecodeCatalogue)->Arg(1000)->Arg(65535)->Unit(benchmark::kMillisecond);

void BM_DecodeCatalogueDescending(benchmark::State& state) { DecodeCatalogue(state, true); }
BENCHMARK(BM_DecodeCatalogueDescending)->Arg(65535)->Unit(benchmark::kMillisecond);

void BM_DecodeLargePlainPackage(benchmark::State& state) {
    // The images come to 16773120 + 4088 = 16777208 bytes, 8 short of kPayload before
    // EncodePackage adds its own.
    ctwire::Bytes firmware(kPayload - 4096), resource(4096 - 8, 0x5A);
    const ctwire::Bytes package = ctwire::EncodePackage(firmware, resource);
    CTResponseData response;
    response.kind = ctwire::kFirmwarePlain;
    response.payloadLength = static_cast<uint32_t>(package.size());
    response.Append(package.data(), response.payloadLength);
    CTResponseFirmwarePackage holder;
    for (auto _ : state) {
        holder.Decode(response);
        benchmark::DoNotOptimize(holder.firmwareImage.data);
    }
    // Counts the encoded package, not just the images within it.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(package.size()));
}
BENCHMARK(BM_DecodeLargePlainPackage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
