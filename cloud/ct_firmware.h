// The firmware catalogue of the connected device, the package holder with
// the two images of the last package, and the build description holder.
// Each is written only by the client's dispatch thread under its own lock;
// a reader on another thread holds that lock for as long as it uses the
// content, since the next answer replaces it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cloud/ct_event.h"
#include "cloud/ct_response.h"
#include "support/cm_buffer.h"
#include "support/cm_list.h"
#include "support/cm_mutex.h"

// Largest unpacked package the client makes room for; see kCTMaxPayloadLength.
inline constexpr uint32_t kCTMaxUnpackedSize = 64u << 20;  // bytes

// Result reported with event 7 of a package the client could not use (a
// zlib stream that does not unpack, sizes above the bounds, image lengths
// beyond the bytes present) although the service answered 0: the window
// then reports that the firmware could not be had instead of writing a cut
// or empty image. Chosen far from the small codes the service uses.
inline constexpr uint32_t kCTResultUnusablePackage = 0xFFFFFF01u;
// Result reported with event 7 of kind 211 when a package request was lost
// with its connection more often than the client sends it again: the
// window then says that the firmware could not be had instead of waiting
// for an answer that will not come.
inline constexpr uint32_t kCTResultPackageLost = 0xFFFFFF02u;

class CTResponseFirmwareNode : public CMNode {
public:
    ~CTResponseFirmwareNode() override = default;

    uint32_t firmwareId = 0;
    uint8_t major = 0, minor = 0, patch = 0, debugBuild = 0;
    uint32_t firmwareSize = 0;
    uint32_t resourceSize = 0;
    char16_t createDate[32] = {};  // 31 code units and the terminator
};

// Builds newest first; among equal versions the one received later first.
class CTResponseFirmwareList : public CMList {
public:
    ~CTResponseFirmwareList() override;
    int32_t Compare(CMNode* a, CMNode* b) override;
    // Kind 200: rebuilds the list (debug builds only when debugListing is
    // set), then reports event 7 through owner.
    void Decode(CTResponseData& r, int debugListing);

    CMMutex lock;
    CTEventSink* owner = nullptr;
};

// Kinds 210 (plain) and 211 (zlib): the images of the last package, both
// empty until then and after a failed download.
class CTResponseFirmwarePackage {
public:
    void Decode(CTResponseData& r);

    CMMutex lock;
    CTEventSink* owner = nullptr;
    CMBuffer firmwareImage;
    CMBuffer resourceImage;

private:
    // The images' lengths from a package header; false when they do not
    // fit in `available` bytes of package.
    static bool Lengths(const uint8_t* header, uint64_t available, uint32_t* firmwareLength,
                        uint32_t* resourceLength);
    // Kind 210: 1 when the package parsed and both images were copied.
    int Split(const uint8_t* package, uint32_t length);
    // Kind 211: 1 when the stream unpacked, within unpackedSize bytes, to a
    // package whose images it wrote straight into the two buffers.
    int Unpack(const uint8_t* stream, uint32_t packedSize, uint32_t unpackedSize);
};

// Kind 310: the description of one build.
class CTResponseFirmwareText {
public:
    void Decode(CTResponseData& r);

    CMMutex lock;
    CTEventSink* owner = nullptr;
    std::optional<std::u16string> firmwareText;  // none until a text arrived
    uint16_t keptValue = 0;                      // payload offset 4, not interpreted
};
