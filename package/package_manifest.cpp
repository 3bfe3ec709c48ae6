/*
 * Converts a package manifest between its struct and JSON text. Decoding parses the text into one
 * flat object, settles the format name and version, refuses unknown field names, and then checks
 * each field's type and range before the next, stopping at the first that fails. Encoding writes
 * the same set of fields but checks none of the values, so a caller that needs to know whether a
 * manifest is acceptable decodes the encoded text, as BuildPackage does.
 */
#include "package/package_manifest.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <set>

namespace {

using nlohmann::json;

// Has to agree with the names DecodeManifest reads and EncodeManifest writes: a field missing from
// this list is refused as unknown even if the decoder has code for it. The decoder requires every
// one of these fields, so adding a name also makes manifests without it unreadable.
constexpr const char* kFields[] = {
    "format",         "formatVersion",  "deviceType",  "hardwareVersion", "version",
    "debug",          "createDate",     "catalogueId", "serviceHost",     "servicePort",
    "packagedAt",     "firmwareLength", "firmwareSha256", "resourceLength", "resourceSha256",
};

PackageProblem Bad(const std::string& field) { return {PackageError::BadField, field}; }

bool IsKnownField(const std::string& name) {
    for (const char* f : kFields)
        if (name == f) return true;
    return false;
}

// An unsigned integer field in [min, max]; a fraction, a sign or a string
// does not pass.
bool UnsignedField(const json& j, const char* name, uint64_t min, uint64_t max, uint64_t* out) {
    const auto it = j.find(name);
    // The parser stores an integer too large for 64 bits as floating point, so such a value fails
    // here as well instead of wrapping.
    if (it == j.end() || !it->is_number_unsigned()) return false;
    const uint64_t v = it->get<uint64_t>();
    // Both bounds are inclusive. The narrowing casts in DecodeManifest rely on this test, so `max`
    // must fit the type of the destination field.
    if (v < min || v > max) return false;
    *out = v;
    return true;
}

// A missing field, a null or a number fails; an empty string passes, and the caller must refuse it
// where it matters.
bool StringField(const json& j, const char* name, std::string* out) {
    const auto it = j.find(name);
    if (it == j.end() || !it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
}

// Code points of valid UTF-8 (the parser has checked the encoding).
size_t CodePoints(const std::string& s) {
    size_t n = 0;
    // Counts every byte except continuation bytes, which have the form 10xxxxxx. For "é", sent as
    // C3 A9, C3 is counted and A9 is not, giving 1.
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

bool HasControl(const std::string& s) {
    // The cast matters where char is signed: the bytes of a non-ASCII character would be negative
    // there and pass for control characters.
    for (const char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// Printable ASCII without spaces, as the host setting takes it.
bool IsHostText(const std::string& s) {
    if (s.empty() || s.size() > kMaxServiceHostChars) return false;
    for (const char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
    return true;
}

// CheckImage compares digests as text, so only one spelling is accepted: exactly 64 digits, in
// lower case.
bool IsSha256Hex(const std::string& s) {
    if (s.size() != 64) return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// "YYYY-MM-DDTHH:MM:SSZ", the form the writer uses.
bool IsUtcTime(const std::string& s) {
    // In the pattern 'd' stands for a digit and every other character for itself. sizeof counts
    // the terminating zero, hence the - 1, which leaves 20 characters.
    static const char kPattern[] = "dddd-dd-ddTdd:dd:ddZ";
    if (s.size() != sizeof kPattern - 1) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (kPattern[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != kPattern[i]) return false;
    }
    return true;
}

// "major.minor.patch", each 0..255 in at most three digits.
bool ParseVersionText(const std::string& s, uint8_t* major, uint8_t* minor, uint8_t* patch) {
    unsigned parts[3] = {};
    size_t at = 0;
    for (int p = 0; p < 3; ++p) {
        size_t digits = 0;
        unsigned v = 0;
        // Takes up to four digits, one more than allowed, so that a number that is too long shows
        // up as digits > 3 while v stays at most 9999 and cannot overflow. "1.20.255" passes,
        // "1.20.256" fails on the value and "1.20.0255" on the digit count; "1.02.3" reads as 1,
        // 2, 3.
        while (at < s.size() && s[at] >= '0' && s[at] <= '9' && digits < 4) {
            v = v * 10 + static_cast<unsigned>(s[at++] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || v > 255) return false;
        parts[p] = v;
        if (p < 2) {
            if (at >= s.size() || s[at] != '.') return false;
            ++at;
        }
    }
    if (at != s.size()) return false;
    *major = static_cast<uint8_t>(parts[0]);
    *minor = static_cast<uint8_t>(parts[1]);
    *patch = static_cast<uint8_t>(parts[2]);
    return true;
}

// Parses the text into one flat object. The callback refuses what the
// parser itself would take silently: a key given twice (the last would win,
// and another reader might take the first), and nested values.
PackageProblem ParseFlatObject(std::string_view text, json* out) {
    std::set<std::string> keys;
    std::string problem;
    // Returning false makes the parser discard a value but not stop, so the first problem is kept
    // in `problem` and looked at after parsing. From then on everything else is discarded too.
    auto check = [&](int depth, json::parse_event_t event, json& parsed) {
        if (!problem.empty()) return false;
        // The outermost object starts at depth 0 and is the only one let through. Arrays are
        // refused at any depth, including one that is the whole text.
        if ((event == json::parse_event_t::object_start && depth > 0) ||
            event == json::parse_event_t::array_start) {
            problem = "a nested value";
            return false;
        }
        // Keys arrive with their escapes already decoded, so two different spellings of one name
        // still count as the same key.
        if (event == json::parse_event_t::key && !keys.insert(parsed.get<std::string>()).second) {
            problem = "the field \"" + parsed.get<std::string>() + "\" twice";
            return false;
        }
        return true;
    };
    // Bad syntax, invalid UTF-8 and numbers out of range all throw; they become a BadManifest
    // problem here. A syntax error therefore takes precedence over a problem noted by the
    // callback.
    try {
        *out = json::parse(text.begin(), text.end(), check);
    } catch (const json::exception& e) {
        return {PackageError::BadManifest, e.what()};
    }
    // Comes before the type test, because a refused value may have been discarded and would
    // otherwise be reported as not being an object. What remains for that test is a bare number,
    // string or other simple value.
    if (!problem.empty()) return {PackageError::BadManifest, problem};
    if (!out->is_object()) return {PackageError::BadManifest, "not a JSON object"};
    return {};
}

}  // namespace

std::string ManifestVersionText(const PackageManifest& m) {
    // The longest text, "255.255.255", takes 12 bytes with its terminating zero.
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u", unsigned(m.major), unsigned(m.minor), unsigned(m.patch));
    return text;
}

std::string EncodeManifest(const PackageManifest& m) {
    // ordered_json keeps the fields in the order a person reads them.
    nlohmann::ordered_json j;
    j["format"] = kPackageFormatName;
    j["formatVersion"] = m.formatVersion;
    j["deviceType"] = m.deviceType;
    j["hardwareVersion"] = m.hardwareVersion;
    j["version"] = ManifestVersionText(m);
    j["debug"] = m.debug;
    j["createDate"] = m.createDate;
    j["catalogueId"] = m.catalogueId;
    j["serviceHost"] = m.serviceHost;
    j["servicePort"] = m.servicePort;
    j["packagedAt"] = m.packagedAt;
    j["firmwareLength"] = m.firmwareLength;
    j["firmwareSha256"] = m.firmwareSha256;
    j["resourceLength"] = m.resourceLength;
    j["resourceSha256"] = m.resourceSha256;
    // Text that is not valid UTF-8 (it never comes from the catalogue's
    // decoder) is replaced rather than thrown about.
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Stores each field as soon as it passes, so after a failure *m may be partly filled and must not
// be used. ParsePackage and BuildPackage both decode into a local object for that reason or
// discard the result.
PackageProblem DecodeManifest(std::string_view text, PackageManifest* m) {
    json j;
    if (PackageProblem p = ParseFlatObject(text, &j); !p.Ok()) return p;

    // Which file this is, and whether this build reads its version, before
    // anything else: a newer format gets that message, not a field's.
    std::string format;
    if (!StringField(j, "format", &format) || format != kPackageFormatName) return {PackageError::NotAPackage, ""};
    const auto version = j.find("formatVersion");
    if (version == j.end() || !version->is_number_integer()) return Bad("formatVersion");
    // A whole number other than the supported version is an unsupported format, shown as written,
    // while a string or a fraction was a bad field above. The sign is tested first, so -1 is never
    // converted to a huge unsigned value.
    if (!version->is_number_unsigned() || version->get<uint64_t>() != kPackageFormatVersion)
        return {PackageError::UnsupportedFormat, version->dump()};
    m->formatVersion = kPackageFormatVersion;

    // Done before the fields are read, so a misspelt name is reported as unknown rather than as
    // its correct form missing.
    for (const auto& item : j.items())
        if (!IsKnownField(item.key())) return {PackageError::BadField, item.key() + " (unknown)"};

    uint64_t v = 0;
    if (!UnsignedField(j, "deviceType", 0, kMaxManifestDeviceType, &v)) return Bad("deviceType");
    m->deviceType = static_cast<uint16_t>(v);
    if (!UnsignedField(j, "hardwareVersion", 0, kMaxManifestHardwareVersion, &v)) return Bad("hardwareVersion");
    m->hardwareVersion = static_cast<uint16_t>(v);

    std::string versionText;
    if (!StringField(j, "version", &versionText) || !ParseVersionText(versionText, &m->major, &m->minor, &m->patch))
        return Bad("version");
    const auto debug = j.find("debug");
    if (debug == j.end() || !debug->is_boolean()) return Bad("debug");
    m->debug = debug->get<bool>();

    // Free text that may be empty. The limit counts characters, not bytes, so a date in a
    // non-Latin script gets the same room as an ASCII one.
    if (!StringField(j, "createDate", &m->createDate) || CodePoints(m->createDate) > kMaxCreateDateChars ||
        HasControl(m->createDate))
        return Bad("createDate");
    if (!UnsignedField(j, "catalogueId", 0, UINT32_MAX, &v)) return Bad("catalogueId");
    m->catalogueId = static_cast<uint32_t>(v);
    if (!StringField(j, "serviceHost", &m->serviceHost) || !IsHostText(m->serviceHost)) return Bad("serviceHost");
    if (!UnsignedField(j, "servicePort", 1, 65535, &v)) return Bad("servicePort");
    m->servicePort = static_cast<uint16_t>(v);
    if (!StringField(j, "packagedAt", &m->packagedAt) || !IsUtcTime(m->packagedAt)) return Bad("packagedAt");

    // The firmware image is never empty: there would be nothing to write.
    if (!UnsignedField(j, "firmwareLength", 1, UINT32_MAX, &v)) return Bad("firmwareLength");
    m->firmwareLength = static_cast<uint32_t>(v);
    if (!StringField(j, "firmwareSha256", &m->firmwareSha256) || !IsSha256Hex(m->firmwareSha256))
        return Bad("firmwareSha256");
    // Unlike the firmware, a resource image may have length 0, which tells ParsePackage to expect
    // no resource.bin.
    if (!UnsignedField(j, "resourceLength", 0, UINT32_MAX, &v)) return Bad("resourceLength");
    m->resourceLength = static_cast<uint32_t>(v);
    // Required even for length 0, since ParsePackage then compares it with the digest of zero
    // bytes.
    if (!StringField(j, "resourceSha256", &m->resourceSha256) || !IsSha256Hex(m->resourceSha256))
        return Bad("resourceSha256");
    return {};
}
