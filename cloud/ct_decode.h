// What every decoder of a service answer does around its own fields: the
// record is rebuilt under its lock, and the owner is told afterwards, with
// the lock released (a listener may read the record at once).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cloud/ct_event.h"
#include "cloud/ct_response.h"
#include "cloud/ct_wire.h"

// Event 7 for an answer of `kind` handled with `result`.
inline void ReportHandled(CTEventSink* owner, uint32_t kind, uint32_t result) {
    if (owner) owner->Notify(CTEventHandled, kind, result, 0);
}

// Where a list's nodes go: in the order received, or in the list's order
// (its Compare; among equals the one received later first).
enum class CTListOrder { Received, Sorted };

// Rebuilds `list` from a list answer: a 16-bit count, then entries that
// `entry` reads from r, one call each, each returning its node (or null for
// an entry the list leaves out). It keeps the whole entries an answer holds
// and stops at the first one the payload cuts short (fewer than
// `entrySize` bytes left), so nothing is read past the payload. The count
// is bounded by its 16 bits (65,535 catalogue entries are 5 MiB, well
// inside what a frame may carry) and by the entries present; a sorted list
// is built by one sort, not entry by entry, so that the list lock, which
// the window's clicks wait for, is held for milliseconds even then.
template <typename List, typename Entry>
void DecodeListAnswer(List& list, CTResponseData& r, std::size_t entrySize, CTListOrder order, Entry&& entry) {
    list.lock.Lock();
    list.Clear();
    r.readPos = 0;
    if (r.length > ctwire::kListCountSize) {
        const uint16_t count = r.ReadU16();
        std::vector<CMNode*> nodes;
        nodes.reserve(std::min<std::size_t>(count, r.Remaining() / entrySize));
        for (uint32_t i = 0; i < count && r.Remaining() >= entrySize; ++i)
            if (CMNode* node = entry()) nodes.push_back(node);
        if (order == CTListOrder::Sorted) {
            list.InsertAllSorted(nodes);
        } else {
            for (CMNode* node : nodes) list.AddTail(node);
        }
    }
    list.lock.Unlock();
    ReportHandled(list.owner, r.kind, r.result);
}
