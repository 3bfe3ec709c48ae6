// The builds the service offers, read from a directory tree.
//
// Every directory below the catalogue root that holds a `build.manifest` is
// one build:
//   id = 201                  unique build identifier (u32)
//   device-type = 2           u16
//   hardware-version = 1      u16
//   version = 1.2.0           major.minor.patch, each 0..255
//   debug = no                yes/no (debug builds are listed with their mark)
//   date = 2026-03-14         at most 31 characters
//   firmware = firmware.bin   file of the build's directory (required, not empty)
//   resource = resource.bin   optional second image
//   text.1033 = ...           description by language identifier
// The root may hold `catalogue.manifest` with the service's other lists:
//   detail.<device type> = <first code> <second code> <text>
//   record.<id> = <name> <text>
//   string.<id> = <code> <text>
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace srv {

using Bytes = std::vector<uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

struct Build {
    uint32_t id = 0;
    uint16_t deviceType = 0;
    uint16_t hardwareVersion = 0;
    uint8_t major = 0, minor = 0, patch = 0;
    bool debug = false;
    std::u16string date;
    std::map<uint16_t, std::u16string> texts;  // by language identifier
    std::filesystem::path firmwarePath;
    std::filesystem::path resourcePath;        // empty: no resource image
    uint32_t firmwareSize = 0;
    uint32_t resourceSize = 0;
    // A test peer's fault: the catalogue lists this firmware size instead of
    // the image's (manifest key `listed-firmware-size`).
    std::optional<uint32_t> listedFirmwareSize;
    std::string where;                         // the manifest, for messages
};

struct DeviceDetail {
    uint16_t deviceType = 0;
    uint16_t codeFirst = 0;
    uint16_t codeSecond = 0;
    std::u16string text;
};

struct DeviceRecord {
    uint32_t id = 0;
    std::u16string name;  // at most 31 code units
    std::u16string text;  // at most 127 code units
};

struct StringEntry {
    uint32_t id = 0;
    uint16_t code = 0;
    std::u16string text;  // at most 32 code units
};

// Bounds of what a catalogue may hold, from the fields that carry it: the
// date, record and string fields have fixed sizes, a description's byte
// count is a u16, and a package must fit the client's memory.
inline constexpr size_t kMaxDateUnits = 31;
inline constexpr size_t kMaxTextUnits = 32766;
inline constexpr size_t kMaxRecordNameUnits = 31;
inline constexpr size_t kMaxRecordTextUnits = 127;
inline constexpr size_t kMaxStringUnits = 32;
inline constexpr uint64_t kMaxPackageBytes = 64ull << 20;
inline constexpr uint16_t kEnglish = 1033;

class Catalogue {
public:
    // Reads the whole tree; false with *error naming the file and the fault.
    // A catalogue with no build at all is an error too (a typo in the path
    // would otherwise serve an empty service).
    bool Load(const std::filesystem::path& root, std::string* error);

    // Builds of one device type and hardware version, debug builds included,
    // in ascending identifier order.
    std::vector<const Build*> BuildsFor(uint16_t deviceType, uint16_t hardwareVersion) const;
    const Build* FindById(uint32_t id) const;
    std::vector<const Build*> All() const;
    const Build* FindVersion(uint16_t deviceType, uint16_t hardwareVersion, uint8_t major, uint8_t minor,
                             uint8_t patch) const;

    // The description in `languageId`, else in a language of the same
    // primary language (2052 and 3076 are both Chinese), else in English.
    // nullptr when none of these exists; *served tells which was used.
    const std::u16string* Text(const Build& build, uint16_t languageId, uint16_t* served) const;

    std::vector<DeviceDetail> DetailsFor(uint16_t deviceType) const;
    const std::vector<DeviceRecord>& Records() const { return records_; }
    const std::vector<StringEntry>& Strings() const { return strings_; }
    size_t Size() const { return builds_.size(); }

    // The plain package of a build (firmware length, resource length, the
    // two images), read from disk on first use and kept. nullptr with
    // *error when a file cannot be read or no longer has its listed size.
    SharedBytes Package(const Build& build, std::string* error) const;
    // The compressed payload (unpacked size, packed size, zlib stream) of
    // the same package, made on first use and kept.
    SharedBytes PackedPackage(const Build& build, std::string* error) const;

private:
    bool LoadBuild(const std::filesystem::path& manifestPath, std::string* error);
    bool LoadLists(const std::filesystem::path& path, std::string* error);

    struct Cache {
        std::mutex lock;  // one reader of the files at a time per build
        SharedBytes plain;
        SharedBytes packed;
    };

    // Every file is read beneath it (see ReadBeneath).
    std::filesystem::path root_;
    std::vector<std::unique_ptr<Build>> builds_;
    std::map<uint32_t, std::unique_ptr<Cache>> caches_;
    std::vector<DeviceDetail> details_;
    std::vector<DeviceRecord> records_;
    std::vector<StringEntry> strings_;
};

}  // namespace srv
