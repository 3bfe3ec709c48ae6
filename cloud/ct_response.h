// The receive side of the cloud protocol: the frame parser that cuts the
// byte stream from the service back into checked responses, and the queue
// that hands them to the dispatch thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "cloud/ct_event.h"
#include "cloud/ct_wire.h"
#include "support/cm_buffer.h"
#include "support/cm_list.h"
#include "support/cm_queue.h"
#include "support/cm_semaphore.h"

// Largest payload the client accepts. Packages are the largest answers: the
// controllers' firmware and resource images together stay far below this,
// while a corrupt or hostile header cannot make the client reserve more.
// A header that declares more means the stream can no longer be trusted:
// the connection is dropped and made again.
inline constexpr uint32_t kCTMaxPayloadLength = 64u << 20;  // bytes

// Responses queued for the dispatch thread and not yet decoded, in bytes
// (payloads and a share for each record). While the dispatch thread is held
// up (the window's message box is open) the receive thread stops reading
// above this, so that TCP makes the service wait instead of the client
// growing: twice the largest payload, so one package can wait behind
// another.
inline constexpr uint64_t kCTQueueBound = 2ull * kCTMaxPayloadLength;
// What a queued response costs besides its payload: the record and its
// share of the queue. Counting it bounds a flood of empty frames too.
inline constexpr uint64_t kCTQueuedRecordCost = 256;  // bytes
// And at most this many responses: the queue's count has a maximum of its
// own (CMSemaphore::kDefaultMaximum), above which a response would wait
// unseen.
inline constexpr uint32_t kCTQueueItemLimit = 16384;

// One received response. The buffer holds the payload; its readPos starts
// at 0 and the decoders read through it.
class CTResponseData : public CMNode, public CMBuffer {
public:
    CTResponseData() = default;
    ~CTResponseData() override = default;

    uint32_t tag = 0;
    uint32_t result = 0;
    uint32_t kind = 0;
    uint32_t payloadLength = 0;
};

class CTResponse : public CMQueue {
public:
    explicit CTResponse(CTEventSink* owner = nullptr) : owner(owner) {}
    ~CTResponse() override;

    // Consumes one chunk of received bytes (any size; the receive thread
    // hands at most 16384 at a time). 1 normally; 0 when a header declares
    // a payload above kCTMaxPayloadLength or its memory cannot be had: the
    // stream cannot be trusted any more and the caller drops the connection
    // (the parser is back at the start-marker search by then).
    int Parse(const uint8_t* bytes, uint32_t n);
    // Forgets a half-collected header or payload, for a fresh connection.
    void Reset();
    // Queues a response the client makes itself (not from the stream).
    void Enqueue(CTResponseData* data);
    // The dispatch thread is done with a popped response: frees it and
    // makes its room available again.
    void Finished(CTResponseData* data);
    // Back-pressure: true while the queued responses take more than the
    // bound; the receive thread then reads nothing.
    bool Full() const { return queuedBytes_.load() > queueBound_.load() || queuedItems_.load() >= kCTQueueItemLimit; }
    // Waits while Full; false when the calling thread is asked to stop or
    // `keepWaiting` (asked every 100 ms) says no.
    bool WaitForRoom(const std::function<bool()>& keepWaiting);
    uint64_t QueuedBytes() const { return queuedBytes_.load(); }
    // For tests: a smaller bound shows the back-pressure with little data.
    void SetQueueBound(uint64_t bytes) { queueBound_ = bytes; }
    // The oldest complete response, or null when none is queued (never waits).
    CTResponseData* PopNow() { return static_cast<CTResponseData*>(PopFor(std::chrono::milliseconds(0))); }

    uint32_t expectHeader = 1;
    uint32_t headerCount = 0;
    uint8_t header[ctwire::response::kHeaderSize] = {};
    CTResponseData* current = nullptr;
    CTEventSink* owner = nullptr;

private:
    // Each returns the bytes of the chunk it consumed.
    uint32_t ParseHeaderByte(uint8_t byte, bool* trusted);
    uint32_t ParsePayload(const uint8_t* bytes, uint32_t n);
    void Report(uint32_t event, uint32_t kind, uint32_t result = 0, uint32_t extra = 0);
    void Queue(CTResponseData* data);

    uint32_t expectedChecksum_ = 0;  // payload checksum from the header
    uint32_t payloadSum_ = 0;        // byte sum of the payload so far
    std::atomic<uint64_t> queuedBytes_{0};
    std::atomic<uint32_t> queuedItems_{0};
    std::atomic<uint64_t> queueBound_{kCTQueueBound};
    // Released each time the dispatch thread frees room.
    CMSemaphore roomFreed_{0, 1};
};
