#include "cloud/ct_messages.h"

#include <algorithm>
#include <string>

#include "cloud/ct_decode.h"
#include "cloud/ct_wire.h"

namespace {

// The text with its terminator; nothing at all for an empty text.
void AppendTextOrNothing(CMBuffer& b, const std::u16string& text) { b.AppendText(text.c_str()); }

// The text with its terminator, a lone terminator for an empty text.
void AppendTerminated(CMBuffer& b, const std::u16string& text) {
    // Append counts bytes, so "AB" gives (2 + 1) * 2 = 6 and an empty text gives 2, the terminator
    // alone.
    b.Append(text.c_str(), static_cast<uint32_t>((text.size() + 1) * 2));
}

// Adds no terminator, and the target must have room for all units. Unit 3, for example, comes from
// the bytes at offset 6.
void CopyUnits(const uint8_t* from, size_t units, char16_t* to) {
    for (size_t i = 0; i < units; ++i) to[i] = static_cast<char16_t>(ctwire::GetU16(from + 2 * i));
}

}  // namespace

// ---------------------------------------------------------------------------

void CTResponseLogin::Decode(CTResponseData& r) {
    lock.Lock();
    if (r.result == 0) {
        if (r.length == ctwire::login_result::kSize) {
            userName.Free();
            AppendTextOrNothing(userName, ctwire::GetText(r.data + ctwire::login_result::kUserNameAt,
                                                          ctwire::login_result::kUserNameBytes));
            userValue = ctwire::GetU32(r.data + ctwire::login_result::kUserValueAt);
        } else {
            userValue = 0;
        }
    }
    lock.Unlock();
    ReportHandled(owner, r.kind, r.result);
}

// ---------------------------------------------------------------------------
// The lists: each entry read through DecodeListAnswer.

CTResponseUserList::~CTResponseUserList() {
    // No other thread may still be decoding into or reading the list by now, since its lock goes
    // first and its nodes after it.
    lock.Close();
    Clear();
}

void CTResponseUserList::Decode(CTResponseData& r) {
    using namespace ctwire::user_entry;
    DecodeListAnswer(*this, r, kSize, CTListOrder::Received, [&]() -> CMNode* {
        const uint8_t* p = r.Take(kSize);
        auto* node = new CTResponseUserNode;
        AppendTextOrNothing(node->userName, ctwire::GetText(p + kUserNameAt, kUserNameBytes));
        node->userValue = ctwire::GetU32(p + kUserValueAt);
        return node;
    });
}

CTResponseDeviceDetail::~CTResponseDeviceDetail() {
    lock.Close();
    Clear();
}

// The key must point to a CTDeviceDetailKey. Both codes have to agree for 0, the match; there is
// no ordering in the -1.
int32_t CTResponseDeviceDetail::Match(CMNode* node, const void* key) {
    const auto* n = static_cast<CTResponseDeviceNode*>(node);
    const auto* k = static_cast<const CTDeviceDetailKey*>(key);
    return (n->codeFirst == k->codeFirst && n->codeSecond == k->codeSecond) ? 0 : -1;
}

void CTResponseDeviceDetail::Decode(CTResponseData& r) {
    DecodeListAnswer(*this, r, ctwire::device_entry::kFixedSize, CTListOrder::Received, [&]() -> CMNode* {
        auto* node = new CTResponseDeviceNode;
        node->codeFirst = r.ReadU16();
        node->codeSecond = r.ReadU16();
        const uint32_t textBytes = r.ReadU16();
        const uint32_t present = std::min(textBytes, r.Remaining());
        AppendTerminated(node->detailText, ctwire::GetText(r.Take(textBytes), present));
        return node;
    });
}

CTResponseDeviceRecordList::~CTResponseDeviceRecordList() {
    lock.Close();
    Clear();
}

// Orders names by descending code unit: for "B" against "A" the result is -1, which puts "B"
// first.
int32_t CTResponseDeviceRecordList::Compare(CMNode* a, CMNode* b) {
    const auto* x = static_cast<CTResponseDeviceRecordNode*>(a);
    const auto* y = static_cast<CTResponseDeviceRecordNode*>(b);
    // The names are copied whole and need not end in a terminator: the
    // walk stops at the end of the field.
    for (size_t i = 0; i < std::size(x->recordName); ++i) {
        const uint16_t ua = x->recordName[i], ub = y->recordName[i];
        if (ua != ub) return ub < ua ? -1 : 1;
        // Both names end here, so whatever follows the terminator in the fields does not affect
        // the order.
        if (ua == 0) break;
    }
    return 0;
}

void CTResponseDeviceRecordList::Decode(CTResponseData& r) {
    using namespace ctwire::record_entry;
    DecodeListAnswer(*this, r, kSize, CTListOrder::Sorted, [&]() -> CMNode* {
        const uint8_t* p = r.Take(kSize);
        auto* node = new CTResponseDeviceRecordNode;
        node->recordId = ctwire::GetU32(p + kRecordIdAt);
        CopyUnits(p + kRecordNameAt, kRecordNameUnits, node->recordName);
        CopyUnits(p + kRecordTextAt, kRecordTextUnits, node->recordText);
        return node;
    });
}

CTResponseStringList::~CTResponseStringList() {
    lock.Close();
    Clear();
}

int32_t CTResponseStringList::Compare(CMNode* a, CMNode* b) {
    // Ascending by code: 5 against 9 gives -4. The codes are decoded from 16 bits, so the
    // difference cannot overflow.
    return int32_t(static_cast<CTResponseStringNode*>(a)->stringCode) -
           int32_t(static_cast<CTResponseStringNode*>(b)->stringCode);
}

void CTResponseStringList::Decode(CTResponseData& r) {
    using namespace ctwire::string_entry;
    DecodeListAnswer(*this, r, kSize, CTListOrder::Sorted, [&]() -> CMNode* {
        const uint8_t* p = r.Take(kSize);
        auto* node = new CTResponseStringNode;
        node->stringId = ctwire::GetU32(p + kStringIdAt);
        node->stringCode = ctwire::GetU16(p + kStringCodeAt);
        const std::u16string text = ctwire::GetText(p + kStringTextAt, kStringTextBytes);
        std::copy_n(text.begin(), std::min<size_t>(text.size(), 32), node->stringText);
        return node;
    });
}
