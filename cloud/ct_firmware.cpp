#include "cloud/ct_firmware.h"

#include <zlib.h>

#include <algorithm>

#include "cloud/ct_decode.h"
#include "cloud/ct_wire.h"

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
    // An answer shorter than its count announces keeps the whole entries
    // it does hold.
    DecodeListAnswer(*this, r, ctwire::firmware_entry::kSize, CTListOrder::Sorted, [&]() -> CMNode* {
        const ctwire::FirmwareEntry e = ctwire::DecodeFirmwareEntry(r.Take(ctwire::firmware_entry::kSize));
        if (e.debugBuild && !debugListing) return nullptr;
        auto* node = new CTResponseFirmwareNode;
        node->firmwareId = e.firmwareId;
        node->major = e.major;
        node->minor = e.minor;
        node->patch = e.patch;
        node->debugBuild = e.debugBuild;
        node->firmwareSize = e.firmwareSize;
        node->resourceSize = e.resourceSize;
        std::copy_n(e.createDate.begin(), std::min<size_t>(e.createDate.size(), 31), node->createDate);
        return node;
    });
}

// ---------------------------------------------------------------------------
// Package

namespace {

// Reads a zlib stream straight into the buffers it belongs in, in pieces:
// the package header, then each image into its own buffer, so that a large
// package is never held a second time as one unpacked block. Ends like
// zlib's one-shot uncompress with an output buffer of the announced size:
// the stream must end whole (its checksum read) within that size, and what
// it holds past the images is dropped.
class PackageInflater {
public:
    PackageInflater(const uint8_t* stream, uint32_t length) {
        z_.next_in = const_cast<Bytef*>(stream);
        z_.avail_in = length;
        ready_ = inflateInit(&z_) == Z_OK;
    }
    ~PackageInflater() {
        if (ready_) inflateEnd(&z_);
    }
    PackageInflater(const PackageInflater&) = delete;
    PackageInflater& operator=(const PackageInflater&) = delete;

    // Exactly n bytes into out; false when the stream ends or breaks first.
    bool Fill(uint8_t* out, uint32_t n) {
        while (n > 0) {
            if (!ready_ || ended_) return false;
            z_.next_out = out;
            z_.avail_out = n;
            const int r = inflate(&z_, Z_NO_FLUSH);
            const uint32_t produced = n - z_.avail_out;
            out += produced;
            n -= produced;
            if (r == Z_STREAM_END) {
                ended_ = true;
            } else if (r != Z_OK) {
                return false;  // damaged, or cut short (no progress)
            }
        }
        return true;
    }

    // Reads the rest of the stream, dropping its bytes: true when it ended
    // whole and the output in all stayed within `limit` bytes.
    bool Finish(uint64_t limit) {
        uint8_t scratch[4096];
        while (ready_ && !ended_ && z_.total_out <= limit) {
            z_.next_out = scratch;
            z_.avail_out = sizeof scratch;
            const int r = inflate(&z_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                ended_ = true;
            } else if (r != Z_OK) {
                return false;
            }
        }
        return ended_ && z_.total_out <= limit;
    }

private:
    z_stream z_{};
    bool ready_ = false;
    bool ended_ = false;
};

// Makes room for an image of n bytes; its length is set once it is filled.
bool MakeRoom(CMBuffer& image, uint32_t n) { return n == 0 || image.Reserve(n + 64); }

}  // namespace

bool CTResponseFirmwarePackage::Lengths(const uint8_t* header, uint64_t available, uint32_t* firmwareLength,
                                        uint32_t* resourceLength) {
    *firmwareLength = ctwire::GetU32(header + ctwire::package::kFirmwareLengthAt);
    *resourceLength = ctwire::GetU32(header + ctwire::package::kResourceLengthAt);
    // Both images must lie inside the package: a cut image is never handed
    // on for writing.
    const uint64_t needed = uint64_t(ctwire::package::kHeaderSize) + *firmwareLength + *resourceLength;
    return needed <= available;
}

int CTResponseFirmwarePackage::Split(const uint8_t* package, uint32_t length) {
    if (length < ctwire::package::kHeaderSize) return 0;
    uint32_t firmwareLength = 0, resourceLength = 0;
    if (!Lengths(package, length, &firmwareLength, &resourceLength)) return 0;
    const uint8_t* at = package + ctwire::package::kHeaderSize;
    if (firmwareLength && !firmwareImage.Append(at, firmwareLength)) return 0;
    if (resourceLength && !resourceImage.Append(at + firmwareLength, resourceLength)) return 0;
    return 1;
}

int CTResponseFirmwarePackage::Unpack(const uint8_t* stream, uint32_t packedSize, uint32_t unpackedSize) {
    PackageInflater z(stream, packedSize);
    uint8_t header[ctwire::package::kHeaderSize];
    uint32_t firmwareLength = 0, resourceLength = 0;
    if (!z.Fill(header, sizeof header) || !Lengths(header, unpackedSize, &firmwareLength, &resourceLength)) return 0;
    if (!MakeRoom(firmwareImage, firmwareLength) || !MakeRoom(resourceImage, resourceLength)) return 0;
    if (!z.Fill(firmwareImage.data, firmwareLength) || !z.Fill(resourceImage.data, resourceLength)) return 0;
    // The checksum at the stream's end vouches for the images: nothing is
    // handed on before it was read.
    if (!z.Finish(unpackedSize)) return 0;
    firmwareImage.length = firmwareLength;
    resourceImage.length = resourceLength;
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
            const uint32_t unpackedSize = r.ReadU32();
            const uint32_t packedSize = r.ReadU32();
            if (r.length >= ctwire::packed::kHeaderSize && packedSize <= r.Remaining() && unpackedSize > 0 &&
                unpackedSize <= kCTMaxUnpackedSize) {
                ok = Unpack(r.Take(packedSize), packedSize, unpackedSize);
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
    ReportHandled(owner, r.kind, result);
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
    ReportHandled(owner, r.kind, r.result);
}
