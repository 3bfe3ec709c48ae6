// The identity of the controller on the bus as one value: what its identity
// reply says (group, type, loader protocol, hardware version, whether its
// boot loader runs, the version) and its 12-byte identifier. The
// multiplexer keeps one such snapshot; it is always written whole, with an
// identifier read from the same controller as the reply, so that no reader
// ever combines the fields of two controllers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

constexpr uint32_t kDeviceUidLength = 12;
// The type of no device (one past the 8-bit type codes).
constexpr uint16_t kNoDeviceType = 256;

struct DeviceIdentity {
    uint8_t group = 0;
    uint16_t deviceType = kNoDeviceType;
    uint8_t loaderProtocol = 0;    // 0..63
    uint16_t hardwareVersion = 0;  // 0..0xFFF
    bool inBootLoader = false;
    // Application: major, minor, patch. Boot loader: its major, minor, 0.
    uint8_t versionMajor = 0, versionMinor = 0, versionPatch = 0;
    bool flagA = false;
    std::array<uint8_t, kDeviceUidLength> uid{};

    // The same controller: its identifier, type and hardware version. A
    // controller that changed between its boot loader and its application,
    // or to another version, is still the same one.
    bool SameController(const DeviceIdentity& other) const {
        return uid == other.uid && deviceType == other.deviceType && hardwareVersion == other.hardwareVersion;
    }
    // What the identity reply says is the same (flag A aside, which a
    // controller flips by itself): a change here makes the tool read the
    // identifier again.
    bool SameReply(const DeviceIdentity& other) const {
        return group == other.group && deviceType == other.deviceType && loaderProtocol == other.loaderProtocol &&
               hardwareVersion == other.hardwareVersion && inBootLoader == other.inBootLoader &&
               versionMajor == other.versionMajor && versionMinor == other.versionMinor &&
               versionPatch == other.versionPatch;
    }
    // The identifier as 24 lowercase hexadecimal digits.
    std::string UidHex() const {
        char text[2 * kDeviceUidLength + 1] = {};
        for (uint32_t i = 0; i < kDeviceUidLength; ++i) std::snprintf(text + 2 * i, 3, "%02x", uid[i]);
        return text;
    }
    // The application runs major.minor.patch.
    bool RunsVersion(uint8_t major, uint8_t minor, uint8_t patch) const {
        return !inBootLoader && versionMajor == major && versionMinor == minor && versionPatch == patch;
    }
};

class CDeviceBase;

// A field of the snapshot as the Parts name it (deviceType, inBootLoader,
// ...), for the readers that need that one value alone. Only the
// multiplexer writes it, together with the snapshot; a reader that needs
// more than one field takes CDeviceBase::Identity() instead.
template <typename T>
class IdentityField {
public:
    explicit IdentityField(T initial = T{}) : value_(initial) {}
    IdentityField(const IdentityField&) = delete;
    IdentityField& operator=(const IdentityField&) = delete;
    operator T() const { return value_.load(); }
    T load() const { return value_.load(); }

private:
    friend class CDeviceBase;
    void Set(T value) { value_.store(value); }
    std::atomic<T> value_;
};
