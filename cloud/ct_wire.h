// Frame and payload layouts of the cloud firmware service protocol.
//
// This header is the one place where the frames' offsets, sizes, start
// marker, checksum and message kinds are written down. The client (cloud/)
// and the firmware service (sim/server/) both build and read frames through
// it. Every number on this wire is little-endian; every text is UTF-16LE
// ending in a NUL code unit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CMBuffer;

namespace ctwire {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// ---------------------------------------------------------------------------
// Message kinds. A response carries the kind of the request it answers, or a
// kind the service sends of its own accord.

enum Kind : std::uint32_t {
    kKeepAlive = 0,         // request only, header alone, never answered
    kLogin = 10,
    kUserList = 50,
    kDeviceDetail = 100,
    kDeviceRecords = 150,   // sent by the service of its own accord
    kFirmwareList = 200,
    kFirmwarePlain = 210,   // package answer, uncompressed
    kFirmwarePackage = 211, // package request; package answer, zlib stream
    kStringList = 300,      // sent by the service of its own accord
    kFirmwareText = 310,
};

// Kinds the service may send of its own accord to say a list changed; with
// result 0 the client fetches the named lists again.
inline constexpr std::array<std::uint32_t, 3> kUserListChangedKinds{20, 25, 40};
inline constexpr std::array<std::uint32_t, 3> kDeviceChangedKinds{110, 120, 130};
inline constexpr std::array<std::uint32_t, 2> kFirmwareChangedKinds{220, 230};

// ---------------------------------------------------------------------------
// Little-endian fields and UTF-16LE text fields.

inline void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t GetU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Writes text into a field of fieldBytes bytes: at most fieldBytes/2 - 1
// code units (the rest is cut), the terminator, then zeros to the end.
void PutText(std::uint8_t* field, std::size_t fieldBytes, std::u16string_view text);
// Reads the text of a field up to its terminator, never beyond the field.
std::u16string GetText(const std::uint8_t* field, std::size_t fieldBytes);

// UTF-8 <-> UTF-16 for settings, manifests and display. Invalid UTF-8 turns
// into U+FFFD; unpaired surrogates likewise.
std::u16string FromUtf8(std::string_view utf8);
std::string ToUtf8(std::u16string_view utf16);

// Calls fn with each code point of a UTF-16 text: surrogate pairs joined,
// an unpaired surrogate as U+FFFD. For readers that filter as they convert.
template <typename Fn>
void EachCodePoint(std::u16string_view s, Fn&& fn) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        fn(cp);
    }
}

// ---------------------------------------------------------------------------
// Frame headers.

// FF AA AA FF: the start marker of every frame in both directions (the
// 32-bit value 0xFFAAAAFF written little-endian).
inline constexpr std::uint32_t kMagic = 0xFFAAAAFFu;
inline constexpr std::array<std::uint8_t, 4> kMagicBytes{0xFF, 0xAA, 0xAA, 0xFF};

// The byte sum, each byte unsigned, in 32-bit arithmetic, negated: the bytes
// plus the checksum add up to 0 modulo 2^32. 0 for no bytes.
std::uint32_t Checksum(const void* bytes, std::size_t n);
inline std::uint32_t Checksum(ByteView b) { return Checksum(b.data(), b.size()); }

// Request frame (client to server): 24-byte header, then the payload.
namespace request {
inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::size_t kMagicAt = 0;
inline constexpr std::size_t kSequenceAt = 4;
inline constexpr std::size_t kKindAt = 8;
inline constexpr std::size_t kPayloadLengthAt = 12;
inline constexpr std::size_t kPayloadChecksumAt = 16;
inline constexpr std::size_t kHeaderChecksumAt = 20;  // checksum of bytes 0..19
}  // namespace request

// Response frame (server to client): 28-byte header, then the payload.
namespace response {
inline constexpr std::size_t kHeaderSize = 28;
inline constexpr std::size_t kMagicAt = 0;
inline constexpr std::size_t kTagAt = 4;  // opaque to the client
inline constexpr std::size_t kResultAt = 8;  // 0 = success
inline constexpr std::size_t kKindAt = 12;
inline constexpr std::size_t kPayloadLengthAt = 16;
inline constexpr std::size_t kPayloadChecksumAt = 20;
inline constexpr std::size_t kHeaderChecksumAt = 24;  // checksum of bytes 0..23
}  // namespace response

struct RequestHeader {
    std::uint32_t sequence = 0;
    std::uint32_t kind = 0;
    std::uint32_t payloadLength = 0;
    std::uint32_t payloadChecksum = 0;
};

struct ResponseHeader {
    std::uint32_t tag = 0;
    std::uint32_t result = 0;
    std::uint32_t kind = 0;
    std::uint32_t payloadLength = 0;
    std::uint32_t payloadChecksum = 0;
};

using RequestHeaderBytes = std::array<std::uint8_t, request::kHeaderSize>;
using ResponseHeaderBytes = std::array<std::uint8_t, response::kHeaderSize>;

// The request header for a payload: both checksums computed (payload
// checksum 0 when there is no payload or its length is 0).
RequestHeaderBytes EncodeRequestHeader(std::uint32_t sequence, std::uint32_t kind, const void* payload,
                                       std::uint32_t payloadLength);
// Appends the 24-byte request header to a buffer (it grows as CMBuffer does).
// 1 on success, 0 when the buffer could not grow.
int BuildHeader(std::uint32_t sequence, std::uint32_t kind, const void* payload, std::uint32_t payloadLength,
                CMBuffer& buffer);
// A request header from 24 bytes; empty when the start marker or the header
// checksum is wrong. The payload checksum is the caller's to check.
std::optional<RequestHeader> DecodeRequestHeader(const std::uint8_t* bytes);

ResponseHeaderBytes EncodeResponseHeader(std::uint32_t tag, std::uint32_t result, std::uint32_t kind,
                                         const void* payload, std::uint32_t payloadLength);
// The fields of a 28-byte response header; the caller checks the marker and
// the checksum with HeaderChecksumOk (the parser needs them apart).
ResponseHeader DecodeResponseHeader(const std::uint8_t* bytes);
bool ResponseHeaderChecksumOk(const std::uint8_t* bytes);

// Whole frames, header and payload, for the service and for tests.
Bytes EncodeRequestFrame(std::uint32_t sequence, std::uint32_t kind, ByteView payload = {});
Bytes EncodeResponseFrame(std::uint32_t tag, std::uint32_t result, std::uint32_t kind, ByteView payload = {});

// ---------------------------------------------------------------------------
// Request payloads.

// Longest account or password: the login fields hold 32 code units and the
// terminator.
inline constexpr std::size_t kLoginTextMaxUnits = 32;

namespace login {
inline constexpr std::size_t kSize = 134;
inline constexpr std::size_t kLoginKindAt = 0;  // u16
inline constexpr std::size_t kAccountAt = 2;
inline constexpr std::size_t kPasswordAt = 68;
inline constexpr std::size_t kTextFieldBytes = 66;
}  // namespace login

struct LoginRequest {
    std::uint16_t loginKind = 0;
    std::u16string account;
    std::u16string password;
};
using LoginPayload = std::array<std::uint8_t, login::kSize>;
// Empty when account or password is longer than kLoginTextMaxUnits: such a
// login cannot be sent without cutting it.
std::optional<LoginPayload> EncodeLogin(const LoginRequest& login);
// The same into the caller's buffer, which the caller wipes after sending
// (a payload returned by value may leave a copy of the password behind).
bool EncodeLogin(const LoginRequest& login, LoginPayload* payload);
std::optional<LoginRequest> DecodeLogin(ByteView payload);

// Kind 100: deviceType (u16).
inline constexpr std::size_t kDeviceDetailRequestSize = 2;
// Kind 200: deviceType (u16), hardwareVersion (u16).
inline constexpr std::size_t kFirmwareListRequestSize = 4;
using FirmwareListRequest = std::array<std::uint8_t, kFirmwareListRequestSize>;
FirmwareListRequest EncodeFirmwareListRequest(std::uint16_t deviceType, std::uint16_t hardwareVersion);

// Kind 211: the package of one build, 19 bytes without padding.
namespace package_request {
inline constexpr std::size_t kSize = 19;
inline constexpr std::size_t kDeviceTypeAt = 0;       // u16
inline constexpr std::size_t kHardwareVersionAt = 2;  // u16
inline constexpr std::size_t kDeviceUidAt = 4;        // 12 bytes as the device gave them
inline constexpr std::size_t kDeviceUidSize = 12;
inline constexpr std::size_t kMajorAt = 16;
inline constexpr std::size_t kMinorAt = 17;
inline constexpr std::size_t kPatchAt = 18;
}  // namespace package_request

struct PackageRequest {
    std::uint16_t deviceType = 0;
    std::uint16_t hardwareVersion = 0;
    std::array<std::uint8_t, package_request::kDeviceUidSize> deviceUid{};
    std::uint8_t major = 0, minor = 0, patch = 0;
};
std::array<std::uint8_t, package_request::kSize> EncodePackageRequest(const PackageRequest& r);
std::optional<PackageRequest> DecodePackageRequest(ByteView payload);

// Kind 310: firmwareId (u32), languageId (u16).
inline constexpr std::size_t kFirmwareTextRequestSize = 6;
std::array<std::uint8_t, kFirmwareTextRequestSize> EncodeFirmwareTextRequest(std::uint32_t firmwareId,
                                                                              std::uint16_t languageId);

// ---------------------------------------------------------------------------
// Response payloads. A list payload is a u16 entry count and that many
// entries; 2 bytes or fewer mean an empty list.

inline constexpr std::size_t kListCountSize = 2;

// Kind 10 with result 0: optionally userName (66-byte text field) and
// userValue (u32 at 66).
namespace login_result {
inline constexpr std::size_t kSize = 70;
inline constexpr std::size_t kUserNameAt = 0;
inline constexpr std::size_t kUserNameBytes = 66;
inline constexpr std::size_t kUserValueAt = 66;
}  // namespace login_result

// Kind 200 entry, 80 bytes without padding.
namespace firmware_entry {
inline constexpr std::size_t kSize = 80;
inline constexpr std::size_t kFirmwareIdAt = 0;    // u32
inline constexpr std::size_t kMajorAt = 4;
inline constexpr std::size_t kMinorAt = 5;
inline constexpr std::size_t kPatchAt = 6;
inline constexpr std::size_t kDebugBuildAt = 7;    // nonzero: debug build
inline constexpr std::size_t kFirmwareSizeAt = 8;  // u32
inline constexpr std::size_t kResourceSizeAt = 12; // u32
inline constexpr std::size_t kCreateDateAt = 16;
inline constexpr std::size_t kCreateDateBytes = 64;  // 31 code units and the terminator
}  // namespace firmware_entry

struct FirmwareEntry {
    std::uint32_t firmwareId = 0;
    std::uint8_t major = 0, minor = 0, patch = 0, debugBuild = 0;
    std::uint32_t firmwareSize = 0;
    std::uint32_t resourceSize = 0;
    std::u16string createDate;
};
void EncodeFirmwareEntry(const FirmwareEntry& e, std::uint8_t* out /* kSize bytes */);
FirmwareEntry DecodeFirmwareEntry(const std::uint8_t* in /* kSize bytes */);
Bytes EncodeFirmwareList(std::span<const FirmwareEntry> entries);

// Firmware package (kind 210 payload; kind 211 once unpacked).
namespace package {
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kFirmwareLengthAt = 0;  // u32
inline constexpr std::size_t kResourceLengthAt = 4;  // u32
}  // namespace package
// Kind 211 payload: unpackedSize (u32), packedSize (u32), then the zlib
// stream of the package.
namespace packed {
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kUnpackedSizeAt = 0;
inline constexpr std::size_t kPackedSizeAt = 4;
}  // namespace packed

Bytes EncodePackage(ByteView firmwareImage, ByteView resourceImage);
// The kind-211 payload of a package: empty when zlib fails.
std::optional<Bytes> EncodePackedPackage(ByteView package);

// Kind 310: 4 bytes not interpreted, a u16 kept with the text, textBytes
// (u16), then the text with its terminator.
namespace firmware_text {
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kReservedAt = 0;
inline constexpr std::size_t kKeptAt = 4;
inline constexpr std::size_t kTextBytesAt = 6;
inline constexpr std::size_t kTextAt = 8;
}  // namespace firmware_text
Bytes EncodeFirmwareText(std::u16string_view text, std::uint16_t kept = 0);

// Kind 50 entry, 70 bytes: userName (66-byte text field), userValue (u32).
namespace user_entry {
inline constexpr std::size_t kSize = 70;
inline constexpr std::size_t kUserNameAt = 0;
inline constexpr std::size_t kUserNameBytes = 66;
inline constexpr std::size_t kUserValueAt = 66;
}  // namespace user_entry

// Kind 100 entry, variable: codeFirst (u16), codeSecond (u16), textBytes
// (u16), then textBytes bytes of text with its terminator.
namespace device_entry {
inline constexpr std::size_t kFixedSize = 6;
inline constexpr std::size_t kCodeFirstAt = 0;
inline constexpr std::size_t kCodeSecondAt = 2;
inline constexpr std::size_t kTextBytesAt = 4;
inline constexpr std::size_t kTextAt = 6;
}  // namespace device_entry

// Kind 150 entry, 324 bytes: recordId (u32), recordName (64 bytes, 32 code
// units), recordText (256 bytes, 128 code units), both taken whole.
namespace record_entry {
inline constexpr std::size_t kSize = 324;
inline constexpr std::size_t kRecordIdAt = 0;
inline constexpr std::size_t kRecordNameAt = 4;
inline constexpr std::size_t kRecordNameUnits = 32;
inline constexpr std::size_t kRecordTextAt = 68;
inline constexpr std::size_t kRecordTextUnits = 128;
}  // namespace record_entry

// Kind 300 entry, 72 bytes: stringId (u32), stringCode (u16), stringText
// (66-byte text field).
namespace string_entry {
inline constexpr std::size_t kSize = 72;
inline constexpr std::size_t kStringIdAt = 0;
inline constexpr std::size_t kStringCodeAt = 4;
inline constexpr std::size_t kStringTextAt = 6;
inline constexpr std::size_t kStringTextBytes = 66;
}  // namespace string_entry

struct UserEntry {
    std::u16string userName;
    std::uint32_t userValue = 0;
};
struct DeviceEntry {
    std::uint16_t codeFirst = 0, codeSecond = 0;
    std::u16string detailText;
};
struct RecordEntry {
    std::uint32_t recordId = 0;
    std::u16string recordName;
    std::u16string recordText;
};
struct StringEntry {
    std::uint32_t stringId = 0;
    std::uint16_t stringCode = 0;
    std::u16string stringText;
};

Bytes EncodeLoginResult(const UserEntry& user);
Bytes EncodeUserList(std::span<const UserEntry> entries);
Bytes EncodeDeviceDetail(std::span<const DeviceEntry> entries);
Bytes EncodeDeviceRecords(std::span<const RecordEntry> entries);
Bytes EncodeStringList(std::span<const StringEntry> entries);

}  // namespace ctwire
