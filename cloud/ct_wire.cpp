#include "cloud/ct_wire.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "support/cm_buffer.h"
#include "support/utf8.h"

namespace ctwire {

namespace {

void AppendU16(Bytes& out, std::uint16_t v) {
    // The cast keeps the low eight bits, so 0x1234 goes out as 34 12 whatever the byte order of
    // the host.
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void AppendU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Appends a text field of fieldBytes bytes.
void AppendText(Bytes& out, std::size_t fieldBytes, std::u16string_view text) {
    const std::size_t at = out.size();
    out.resize(at + fieldBytes);
    PutText(out.data() + at, fieldBytes, text);
}

template <typename Entry, typename Fn>
Bytes EncodeList(std::span<const Entry> entries, Fn&& encodeOne) {
    Bytes out;
    // Count and loop stop at the same 65535 entries, so the count matches what follows even when
    // the span is longer. An empty span gives just two zero bytes.
    AppendU16(out, static_cast<std::uint16_t>(std::min<std::size_t>(entries.size(), 0xFFFF)));
    for (std::size_t i = 0; i < entries.size() && i < 0xFFFF; ++i) encodeOne(out, entries[i]);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Text

void PutText(std::uint8_t* field, std::size_t fieldBytes, std::u16string_view text) {
    // Clearing first supplies both the terminator and the padding; the loop below then writes only
    // the text.
    std::memset(field, 0, fieldBytes);
    // Below two bytes there is no room for a terminator, and fieldBytes / 2 - 1 would wrap round
    // to a huge unsigned value.
    if (fieldBytes < 2) return;
    // A 66-byte field takes 66 / 2 - 1 = 32 code units. The cut counts code units, not characters.
    const std::size_t units = std::min(text.size(), fieldBytes / 2 - 1);
    for (std::size_t i = 0; i < units; ++i) PutU16(field + 2 * i, static_cast<std::uint16_t>(text[i]));
}

std::u16string GetText(const std::uint8_t* field, std::size_t fieldBytes) {
    std::u16string text;
    // Testing i + 1 keeps both bytes of a unit inside the field: an odd last byte is ignored, and
    // a field without a terminator ends at its size.
    for (std::size_t i = 0; i + 1 < fieldBytes; i += 2) {
        const char16_t u = static_cast<char16_t>(GetU16(field + i));
        if (u == 0) break;
        text.push_back(u);
    }
    return text;
}

std::u16string FromUtf8(std::string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t cp = CMNextCodePoint(s, &i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string ToUtf8(std::u16string_view s) {
    std::string out;
    EachCodePoint(s, [&out](std::uint32_t cp) { CMAppendUtf8(out, cp); });
    return out;
}

// ---------------------------------------------------------------------------
// Headers

std::uint32_t Checksum(const void* bytes, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += p[i];
    // FF AA AA FF adds up to 850, or 0x352, and gives 0xFFFFFCAE. CTResponse sums received
    // payloads with its own ByteSum and negates the total likewise, so the two must keep the same
    // arithmetic.
    return 0u - sum;
}

RequestHeaderBytes EncodeRequestHeader(std::uint32_t sequence, std::uint32_t kind, const void* payload,
                                       std::uint32_t payloadLength) {
    RequestHeaderBytes h{};
    // A null payload gives checksum 0, but the length field below is still written as passed.
    const std::uint32_t payloadChecksum = (payload && payloadLength) ? Checksum(payload, payloadLength) : 0;
    PutU32(&h[request::kMagicAt], kMagic);
    PutU32(&h[request::kSequenceAt], sequence);
    PutU32(&h[request::kKindAt], kind);
    PutU32(&h[request::kPayloadLengthAt], payloadLength);
    PutU32(&h[request::kPayloadChecksumAt], payloadChecksum);
    // Must come last: it covers the 20 bytes before it, the payload checksum among them.
    PutU32(&h[request::kHeaderChecksumAt], Checksum(h.data(), request::kHeaderChecksumAt));
    return h;
}

int BuildHeader(std::uint32_t sequence, std::uint32_t kind, const void* payload, std::uint32_t payloadLength,
                CMBuffer& buffer) {
    // The payload is read only for its checksum; its bytes are not appended here, so sending them
    // is left to the caller.
    const RequestHeaderBytes h = EncodeRequestHeader(sequence, kind, payload, payloadLength);
    return buffer.Append(h.data(), static_cast<std::uint32_t>(h.size()));
}

std::optional<RequestHeader> DecodeRequestHeader(const std::uint8_t* b) {
    // The caller must supply 24 readable bytes, as no length is passed. The marker is tested
    // first, which spares the sum for bytes that are no header.
    if (GetU32(b + request::kMagicAt) != kMagic) return std::nullopt;
    if (Checksum(b, request::kHeaderChecksumAt) != GetU32(b + request::kHeaderChecksumAt)) return std::nullopt;
    RequestHeader h;
    h.sequence = GetU32(b + request::kSequenceAt);
    h.kind = GetU32(b + request::kKindAt);
    h.payloadLength = GetU32(b + request::kPayloadLengthAt);
    h.payloadChecksum = GetU32(b + request::kPayloadChecksumAt);
    return h;
}

ResponseHeaderBytes EncodeResponseHeader(std::uint32_t tag, std::uint32_t result, std::uint32_t kind,
                                         const void* payload, std::uint32_t payloadLength) {
    ResponseHeaderBytes h{};
    PutU32(&h[response::kMagicAt], kMagic);
    PutU32(&h[response::kTagAt], tag);
    PutU32(&h[response::kResultAt], result);
    PutU32(&h[response::kKindAt], kind);
    PutU32(&h[response::kPayloadLengthAt], payloadLength);
    PutU32(&h[response::kPayloadChecksumAt], (payload && payloadLength) ? Checksum(payload, payloadLength) : 0);
    // Taken once bytes 0 to 23 are final; a field changed after this would make
    // ResponseHeaderChecksumOk fail.
    PutU32(&h[response::kHeaderChecksumAt], Checksum(h.data(), response::kHeaderChecksumAt));
    return h;
}

ResponseHeader DecodeResponseHeader(const std::uint8_t* b) {
    // Nothing is verified here. CTResponse matches the marker byte by byte and tests the header
    // checksum before it calls this, and checks the payload length afterwards.
    ResponseHeader h;
    h.tag = GetU32(b + response::kTagAt);
    h.result = GetU32(b + response::kResultAt);
    h.kind = GetU32(b + response::kKindAt);
    h.payloadLength = GetU32(b + response::kPayloadLengthAt);
    h.payloadChecksum = GetU32(b + response::kPayloadChecksumAt);
    return h;
}

bool ResponseHeaderChecksumOk(const std::uint8_t* b) {
    return Checksum(b, response::kHeaderChecksumAt) == GetU32(b + response::kHeaderChecksumAt);
}

Bytes EncodeRequestFrame(std::uint32_t sequence, std::uint32_t kind, ByteView payload) {
    // An empty view gives a frame of the header alone, with length and checksum 0. The length is
    // narrowed to the 32 bits of its field.
    const auto h = EncodeRequestHeader(sequence, kind, payload.data(), static_cast<std::uint32_t>(payload.size()));
    Bytes out(h.begin(), h.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes EncodeResponseFrame(std::uint32_t tag, std::uint32_t result, std::uint32_t kind, ByteView payload) {
    const auto h =
        EncodeResponseHeader(tag, result, kind, payload.data(), static_cast<std::uint32_t>(payload.size()));
    Bytes out(h.begin(), h.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// ---------------------------------------------------------------------------
// Request payloads

bool EncodeLogin(const LoginRequest& r, LoginPayload* p) {
    // Tested before anything is written, so a refusal leaves the caller's buffer as it was.
    // PutText alone would cut a longer text silently.
    if (r.account.size() > kLoginTextMaxUnits || r.password.size() > kLoginTextMaxUnits) return false;
    p->fill(0);
    PutU16(&(*p)[login::kLoginKindAt], r.loginKind);
    // With the two-byte kind, the two 66-byte fields fill the payload exactly: 2 + 66 + 66 = 134.
    PutText(&(*p)[login::kAccountAt], login::kTextFieldBytes, r.account);
    PutText(&(*p)[login::kPasswordAt], login::kTextFieldBytes, r.password);
    return true;
}

std::optional<LoginPayload> EncodeLogin(const LoginRequest& r) {
    // The payload is constructed inside the optional, so the other overload writes straight into
    // it.
    std::optional<LoginPayload> out(std::in_place);
    if (!EncodeLogin(r, &*out)) return std::nullopt;
    return out;
}

std::optional<LoginRequest> DecodeLogin(ByteView p) {
    // The exact size is required, which keeps the fixed offsets below within the view.
    if (p.size() != login::kSize) return std::nullopt;
    LoginRequest r;
    r.loginKind = GetU16(&p[login::kLoginKindAt]);
    r.account = GetText(&p[login::kAccountAt], login::kTextFieldBytes);
    r.password = GetText(&p[login::kPasswordAt], login::kTextFieldBytes);
    return r;
}

FirmwareListRequest EncodeFirmwareListRequest(std::uint16_t deviceType, std::uint16_t hardwareVersion) {
    FirmwareListRequest p{};
    PutU16(&p[0], deviceType);
    PutU16(&p[2], hardwareVersion);
    return p;
}

std::array<std::uint8_t, package_request::kSize> EncodePackageRequest(const PackageRequest& r) {
    std::array<std::uint8_t, package_request::kSize> p{};
    PutU16(&p[package_request::kDeviceTypeAt], r.deviceType);
    PutU16(&p[package_request::kHardwareVersionAt], r.hardwareVersion);
    // Copied as raw bytes, with no byte order applied, unlike the numbers around it.
    std::memcpy(&p[package_request::kDeviceUidAt], r.deviceUid.data(), package_request::kDeviceUidSize);
    p[package_request::kMajorAt] = r.major;
    p[package_request::kMinorAt] = r.minor;
    p[package_request::kPatchAt] = r.patch;
    return p;
}

std::optional<PackageRequest> DecodePackageRequest(ByteView p) {
    // Shorter and longer payloads are both refused; the reads below rely on all 19 bytes.
    if (p.size() != package_request::kSize) return std::nullopt;
    PackageRequest r;
    r.deviceType = GetU16(&p[package_request::kDeviceTypeAt]);
    r.hardwareVersion = GetU16(&p[package_request::kHardwareVersionAt]);
    std::memcpy(r.deviceUid.data(), &p[package_request::kDeviceUidAt], package_request::kDeviceUidSize);
    r.major = p[package_request::kMajorAt];
    r.minor = p[package_request::kMinorAt];
    r.patch = p[package_request::kPatchAt];
    return r;
}

std::array<std::uint8_t, kFirmwareTextRequestSize> EncodeFirmwareTextRequest(std::uint32_t firmwareId,
                                                                              std::uint16_t languageId) {
    std::array<std::uint8_t, kFirmwareTextRequestSize> p{};
    // The id takes bytes 0 to 3 and the language bytes 4 and 5, which fills the six-byte request.
    PutU32(&p[0], firmwareId);
    PutU16(&p[4], languageId);
    return p;
}

// ---------------------------------------------------------------------------
// Response payloads

void EncodeFirmwareEntry(const FirmwareEntry& e, std::uint8_t* out) {
    using namespace firmware_entry;
    PutU32(out + kFirmwareIdAt, e.firmwareId);
    out[kMajorAt] = e.major;
    out[kMinorAt] = e.minor;
    out[kPatchAt] = e.patch;
    out[kDebugBuildAt] = e.debugBuild;
    PutU32(out + kFirmwareSizeAt, e.firmwareSize);
    PutU32(out + kResourceSizeAt, e.resourceSize);
    // The date field runs from byte 16 to 79 and is zero-filled past its text, so all 80 bytes of
    // the entry are written and out need not be cleared.
    PutText(out + kCreateDateAt, kCreateDateBytes, e.createDate);
}

FirmwareEntry DecodeFirmwareEntry(const std::uint8_t* in) {
    using namespace firmware_entry;
    FirmwareEntry e;
    e.firmwareId = GetU32(in + kFirmwareIdAt);
    e.major = in[kMajorAt];
    e.minor = in[kMinorAt];
    e.patch = in[kPatchAt];
    e.debugBuild = in[kDebugBuildAt];
    e.firmwareSize = GetU32(in + kFirmwareSizeAt);
    e.resourceSize = GetU32(in + kResourceSizeAt);
    e.createDate = GetText(in + kCreateDateAt, kCreateDateBytes);
    return e;
}

Bytes EncodeFirmwareList(std::span<const FirmwareEntry> entries) {
    return EncodeList(entries, [](Bytes& out, const FirmwareEntry& e) {
        // The position is kept as an index and the pointer taken after the resize, because growing
        // may move the storage.
        const std::size_t at = out.size();
        out.resize(at + firmware_entry::kSize);
        EncodeFirmwareEntry(e, out.data() + at);
    });
}

Bytes EncodePackage(ByteView firmwareImage, ByteView resourceImage) {
    Bytes out;
    out.reserve(package::kHeaderSize + firmwareImage.size() + resourceImage.size());
    // Both lengths precede both images, so the second image is found by adding up: with 1000
    // firmware bytes it starts at 8 + 1000 = 1008.
    AppendU32(out, static_cast<std::uint32_t>(firmwareImage.size()));
    AppendU32(out, static_cast<std::uint32_t>(resourceImage.size()));
    out.insert(out.end(), firmwareImage.begin(), firmwareImage.end());
    out.insert(out.end(), resourceImage.begin(), resourceImage.end());
    return out;
}

std::optional<Bytes> EncodePackedPackage(ByteView pkg) {
    // Worst-case size for this input. compress2 takes the variable as the room available and
    // overwrites it with the bytes really used.
    uLongf packedSize = compressBound(static_cast<uLong>(pkg.size()));
    Bytes out(packed::kHeaderSize + packedSize);
    if (compress2(out.data() + packed::kHeaderSize, &packedSize, pkg.data(), static_cast<uLong>(pkg.size()),
                  Z_BEST_SPEED) != Z_OK)
        return std::nullopt;
    // Cuts the unused room off the end. The header is filled in afterwards, since the packed size
    // is known only now.
    out.resize(packed::kHeaderSize + packedSize);
    PutU32(out.data() + packed::kUnpackedSizeAt, static_cast<std::uint32_t>(pkg.size()));
    PutU32(out.data() + packed::kPackedSizeAt, static_cast<std::uint32_t>(packedSize));
    return out;
}

Bytes EncodeFirmwareText(std::u16string_view text, std::uint16_t kept) {
    Bytes out;
    // At most 32766 units: with the terminator that makes 65534 bytes, the largest even count the
    // u16 length can hold.
    const std::size_t units = std::min<std::size_t>(text.size(), 0xFFFF / 2 - 1);
    AppendU32(out, 0);
    AppendU16(out, kept);
    // The length counts bytes and includes the terminator: two units give 6, an empty text gives
    // 2.
    AppendU16(out, static_cast<std::uint16_t>((units + 1) * 2));
    for (std::size_t i = 0; i < units; ++i) AppendU16(out, static_cast<std::uint16_t>(text[i]));
    AppendU16(out, 0);
    return out;
}

Bytes EncodeLoginResult(const UserEntry& user) {
    Bytes out;
    AppendText(out, login_result::kUserNameBytes, user.userName);
    AppendU32(out, user.userValue);
    return out;
}

Bytes EncodeUserList(std::span<const UserEntry> entries) {
    return EncodeList(entries, [](Bytes& out, const UserEntry& e) {
        AppendText(out, user_entry::kUserNameBytes, e.userName);
        AppendU32(out, e.userValue);
    });
}

Bytes EncodeDeviceDetail(std::span<const DeviceEntry> entries) {
    return EncodeList(entries, [](Bytes& out, const DeviceEntry& e) {
        // Same limit as in EncodeFirmwareText, for the same u16 byte length.
        const std::size_t units = std::min<std::size_t>(e.detailText.size(), 0xFFFF / 2 - 1);
        AppendU16(out, e.codeFirst);
        AppendU16(out, e.codeSecond);
        // Entries differ in size, so a reader needs this length to find the next one: three units
        // give 8, and the entry takes 6 + 8 = 14 bytes.
        AppendU16(out, static_cast<std::uint16_t>((units + 1) * 2));
        for (std::size_t i = 0; i < units; ++i) AppendU16(out, static_cast<std::uint16_t>(e.detailText[i]));
        AppendU16(out, 0);
    });
}

Bytes EncodeDeviceRecords(std::span<const RecordEntry> entries) {
    return EncodeList(entries, [](Bytes& out, const RecordEntry& e) {
        AppendU32(out, e.recordId);
        // Record fields are copied whole by the client: they carry no room
        // reserved for a terminator beyond their size.
        const auto appendWhole = [&out](std::u16string_view t, std::size_t units) {
            // Short text is padded with zeros and longer text is cut. One that fills the field
            // exactly goes out with no zero after it.
            for (std::size_t i = 0; i < units; ++i) AppendU16(out, i < t.size() ? t[i] : 0);
        };
        // Together with the id: 4 + 64 + 256 = 324 bytes an entry.
        appendWhole(e.recordName, record_entry::kRecordNameUnits);
        appendWhole(e.recordText, record_entry::kRecordTextUnits);
    });
}

Bytes EncodeStringList(std::span<const StringEntry> entries) {
    return EncodeList(entries, [](Bytes& out, const StringEntry& e) {
        AppendU32(out, e.stringId);
        AppendU16(out, e.stringCode);
        // The text field closes the entry at 4 + 2 + 66 = 72 bytes; text beyond 32 units is cut by
        // PutText.
        AppendText(out, string_entry::kStringTextBytes, e.stringText);
    });
}

}  // namespace ctwire
