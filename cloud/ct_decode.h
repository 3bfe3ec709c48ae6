// What every decoder of a service answer does around its own fields: the
// record is rebuilt under its lock, and the owner is told afterwards, with
// the lock released (a listener may read the record at once).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cloud/ct_event.h"
#include "cloud/ct_response.h"
#include "cloud/ct_wire.h"

// Event 7 for an answer of `kind` handled with `result`.
inline void ReportHandled(CTEventSink* owner, uint32_t kind, uint32_t result) {
    if (owner) owner->Notify(CTEventHandled, kind, result, 0);
}

// Rebuilds `list` from a list answer: a 16-bit count, then entries that
// `entry` reads from r, one call each. It keeps the whole entries an answer
// holds and stops at the first one the payload cuts short (fewer than
// `entrySize` bytes left), so nothing is read past the payload.
template <typename List, typename Entry>
void DecodeListAnswer(List& list, CTResponseData& r, std::size_t entrySize, Entry&& entry) {
    list.lock.Lock();
    list.Clear();
    r.readPos = 0;
    if (r.length > ctwire::kListCountSize) {
        const uint16_t count = r.ReadU16();
        for (uint32_t i = 0; i < count && r.Remaining() >= entrySize; ++i) entry();
    }
    list.lock.Unlock();
    ReportHandled(list.owner, r.kind, r.result);
}
