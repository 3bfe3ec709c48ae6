#include "cloud/ct_firmware.h"

#include <zlib.h>

#include <algorithm>

#include "cloud/ct_wire.h"

namespace {

void Report(CTEventSink* owner, uint32_t kind, uint32_t result) {
    if (owner) owner->Notify(CTEventHandled, kind, result, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Catalogue

CTResponseFirmwareList::~CTResponseFirmwareList() {
    lock.Close();
    Clear();
}

int32_t CTResponseFirmwareList::Compare(CMNode* a, CMNode* b) {
    const auto* x = static_cast<CTResponseFirmwareNode*>(a);
    const auto* y = static_cast<CTResponseFirmwareNode*>(b);
    if (x->major != y->major) return int32_t(y->major) - int32_t(x->major);
    if (x->minor != y->minor) return int32_t(y->minor) - int32_t(x->minor);
    return int32_t(y->patch) - int32_t(x->patch);
}

void CTResponseFirmwareList::Decode(CTResponseData& r, int debugListing) {
    lock.Lock();
    Clear();
    r.readPos = 0;
    if (r.length > ctwire::kListCountSize) {
        const uint16_t count = r.ReadU16();
        // An answer shorter than its count announces keeps the whole
        // entries it does hold.
        for (uint32_t i = 0; i < count && r.Remaining() >= ctwire::firmware_entry::kSize; ++i) {
            const ctwire::FirmwareEntry e = ctwire::DecodeFirmwareEntry(r.Take(ctwire::firmware_entry::kSize));
            if (e.debugBuild && !debugListing) continue;
            auto* node = new CTResponseFirmwareNode;
            node->firmwareId = e.firmwareId;
            node->major = e.major;
            node->minor = e.minor;
            node->patch = e.patch;
            node->debugBuild = e.debugBuild;
            node->firmwareSize = e.firmwareSize;
            node->resourceSize = e.resourceSize;
            std::copy_n(e.createDate.begin(), std::min<size_t>(e.createDate.size(), 31), node->createDate);
            InsertSorted(node);
        }
    }
    lock.Unlock();
    Report(owner, r.kind, r.result);
}

// ---------------------------------------------------------------------------
// Package

int CTResponseFirmwarePackage::Split(const uint8_t* package, uint32_t length) {
    if (length < ctwire::package::kHeaderSize) return 0;
    const uint32_t firmwareLength = ctwire::GetU32(package + ctwire::package::kFirmwareLengthAt);
    const uint32_t resourceLength = ctwire::GetU32(package + ctwire::package::kResourceLengthAt);
    // Both images must lie inside the package: a cut image is never handed
    // on for writing.
    const uint64_t needed = uint64_t(ctwire::package::kHeaderSize) + firmwareLength + resourceLength;
    if (needed > length) return 0;
    const uint8_t* at = package + ctwire::package::kHeaderSize;
    if (firmwareLength && !firmwareImage.Append(at, firmwareLength)) return 0;
    if (resourceLength && !resourceImage.Append(at + firmwareLength, resourceLength)) return 0;
    return 1;
}

void CTResponseFirmwarePackage::Decode(CTResponseData& r) {
    lock.Lock();
    firmwareImage.Free();
    resourceImage.Free();
    uint32_t result = r.result;
    r.readPos = 0;
    if (r.result == 0 && r.length > 4) {
        int ok = 0;
        if (r.kind == ctwire::kFirmwarePackage) {
            CMBuffer unpacked;
            const uint32_t unpackedSize = r.ReadU32();
            const uint32_t packedSize = r.ReadU32();
            if (r.length >= ctwire::packed::kHeaderSize && packedSize <= r.Remaining() && unpackedSize > 0 &&
                unpackedSize <= kCTMaxUnpackedSize && unpacked.Reserve(unpackedSize + 64)) {
                uLongf delivered = unpackedSize;
                const uint8_t* stream = r.Take(packedSize);
                if (uncompress(unpacked.data, &delivered, stream, packedSize) == Z_OK) {
                    unpacked.length = static_cast<uint32_t>(delivered);
                    ok = Split(unpacked.data, unpacked.length);
                }
            }
        } else {
            ok = Split(r.data, r.length);
        }
        if (!ok) {
            firmwareImage.Free();
            resourceImage.Free();
            result = kCTResultUnusablePackage;
        }
    }
    lock.Unlock();
    Report(owner, r.kind, result);
}

// ---------------------------------------------------------------------------
// Description text

void CTResponseFirmwareText::Decode(CTResponseData& r) {
    lock.Lock();
    firmwareText.reset();
    keptValue = 0;
    r.readPos = 0;
    if (r.length >= ctwire::firmware_text::kHeaderSize) {
        r.ReadU32();  // not interpreted
        keptValue = r.ReadU16();
        const uint32_t textBytes = r.ReadU16();
        const uint32_t present = std::min(textBytes, r.Remaining());
        firmwareText = ctwire::GetText(r.Take(present), present);
    }
    lock.Unlock();
    Report(owner, r.kind, r.result);
}
