// manifest.json as people and tools might get it wrong: each change to a
// good manifest is refused with the field it concerns.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "package/package_manifest.h"
#include "archive_fixture.h"

namespace {

using nlohmann::ordered_json;

// One way to spoil a good manifest, with the problem DecodeManifest has to report for it.
struct ManifestCase {
    const char* name;
    std::function<void(ordered_json&)> change;
    PackageError code;
    const char* detail;  // the start of the problem's detail ("" = any)
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of the struct's raw bytes.
void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }

// Replaces a field in place or, when the key is absent, appends it, which is how the UnknownField
// case adds one. The closure keeps the field pointer and not a copy of the text, so pass a string
// literal.
auto Set(const char* field, ordered_json value) {
    return [field, value](ordered_json& j) { j[field] = value; };
}
// Erasing a key that is not there does nothing, so a misspelt name would leave the manifest good
// and the case would fail.
auto Drop(const char* field) {
    return [field](ordered_json& j) { j.erase(field); };
}

// Numeric and length cases sit just past a limit, such as 4096 for hardwareVersion, where 4095 is
// accepted. Others give the wrong JSON type or a form that only looks right: "0002.0.1" has the
// numbers of 2.0.1 but too many digits. A wrong formatVersion number is UnsupportedFormat with
// that number as detail, while the same field as text is a BadField. An object or array as a value
// is refused as BadManifest, without naming a field.
const ManifestCase kCases[] = {
    {"OtherFormat", Set("format", "other-package"), PackageError::NotAPackage, ""},
    {"NoFormat", Drop("format"), PackageError::NotAPackage, ""},
    {"NewerFormatVersion", Set("formatVersion", 2), PackageError::UnsupportedFormat, "2"},
    {"FormatVersionZero", Set("formatVersion", 0), PackageError::UnsupportedFormat, "0"},
    {"FormatVersionText", Set("formatVersion", "1"), PackageError::BadField, "formatVersion"},
    {"DeviceType256", Set("deviceType", 256), PackageError::BadField, "deviceType"},
    {"DeviceTypeNegative", Set("deviceType", -1), PackageError::BadField, "deviceType"},
    {"DeviceTypeFraction", Set("deviceType", 2.5), PackageError::BadField, "deviceType"},
    {"DeviceTypeText", Set("deviceType", "2"), PackageError::BadField, "deviceType"},
    {"HardwareVersion4096", Set("hardwareVersion", 4096), PackageError::BadField, "hardwareVersion"},
    {"NoHardwareVersion", Drop("hardwareVersion"), PackageError::BadField, "hardwareVersion"},
    {"VersionPart256", Set("version", "2.256.1"), PackageError::BadField, "version"},
    {"VersionTwoParts", Set("version", "2.0"), PackageError::BadField, "version"},
    {"VersionFourParts", Set("version", "2.0.1.4"), PackageError::BadField, "version"},
    {"VersionSign", Set("version", "+2.0.1"), PackageError::BadField, "version"},
    {"VersionSpace", Set("version", "2.0.1 "), PackageError::BadField, "version"},
    {"VersionLongDigits", Set("version", "0002.0.1"), PackageError::BadField, "version"},
    {"VersionNumber", Set("version", 201), PackageError::BadField, "version"},
    {"DebugNumber", Set("debug", 0), PackageError::BadField, "debug"},
    {"CreateDate32Chars", Set("createDate", std::string(32, 'd')), PackageError::BadField, "createDate"},
    {"CreateDateControl", Set("createDate", "2026\x1b[2J"), PackageError::BadField, "createDate"},
    {"CatalogueIdAbove32Bits", Set("catalogueId", 4294967296ull), PackageError::BadField, "catalogueId"},
    {"HostEmpty", Set("serviceHost", ""), PackageError::BadField, "serviceHost"},
    {"HostWithSpace", Set("serviceHost", "a b"), PackageError::BadField, "serviceHost"},
    {"Host128Chars", Set("serviceHost", std::string(128, 'h')), PackageError::BadField, "serviceHost"},
    {"PortZero", Set("servicePort", 0), PackageError::BadField, "servicePort"},
    {"Port65536", Set("servicePort", 65536), PackageError::BadField, "servicePort"},
    {"PackagedAtLocalTime", Set("packagedAt", "2026-05-20T09:14:03+02:00"), PackageError::BadField, "packagedAt"},
    {"FirmwareEmpty", Set("firmwareLength", 0), PackageError::BadField, "firmwareLength"},
    {"FirmwareLengthAbove32Bits", Set("firmwareLength", 1ull << 32), PackageError::BadField, "firmwareLength"},
    {"ShaUpperCase", Set("firmwareSha256", std::string(64, 'A')), PackageError::BadField, "firmwareSha256"},
    {"ShaShort", Set("resourceSha256", std::string(63, 'a')), PackageError::BadField, "resourceSha256"},
    {"ShaNotHex", Set("resourceSha256", std::string(64, 'g')), PackageError::BadField, "resourceSha256"},
    {"NoResourceLength", Drop("resourceLength"), PackageError::BadField, "resourceLength"},
    {"UnknownField", Set("signedBy", "someone"), PackageError::BadField, "signedBy"},
    {"NestedValue", Set("deviceType", ordered_json::object({{"a", 1}})), PackageError::BadManifest, ""},
    {"ArrayValue", Set("debug", ordered_json::array({true})), PackageError::BadManifest, ""},
};

class ManifestFieldTest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestFieldTest, RefusedNamingTheField) {
    const ManifestCase& c = GetParam();
    // Each case parses its own fresh copy, so changes never add up from one case to the next.
    ordered_json j = ordered_json::parse(pkgtest::GoodManifest());
    c.change(j);
    PackageManifest m;
    // The changed object is turned back into text because DecodeManifest takes the JSON text,
    // which puts parsing under test as well.
    const PackageProblem p = DecodeManifest(j.dump(), &m);
    EXPECT_EQ(p.code, c.code) << p.detail;
    // rfind with position 0 can match only at the start, so this is a prefix test. An empty
    // expected detail matches whatever is reported.
    EXPECT_EQ(p.detail.rfind(c.detail, 0), 0u) << p.detail;
}

// The case's name becomes the last part of the test's name, so it must be unique in the table and
// made of letters, digits and underscores. DeviceType256 runs as
// Manifest/ManifestFieldTest.RefusedNamingTheField/DeviceType256.
INSTANTIATE_TEST_SUITE_P(Manifest, ManifestFieldTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The text is a std::string and not a pointer because some cases are computed from the good
// manifest and have to own their result.
struct TextCase {
    const char* name;
    std::string text;
};

// Text that is no manifest at all.
TEST(ManifestText, NotAJsonObjectIsRefused) {
    const std::string good = pkgtest::GoodManifest();
    // These expect BadManifest, not NotAPackage or BadField: the text fails as a whole before a
    // single field is judged. The array and the string are valid JSON, but not objects. Half of
    // the good manifest lacks its closing brace, and the extra brace follows a complete object.
    const TextCase cases[] = {
        {"empty", ""},
        {"truncated", good.substr(0, good.size() / 2)},
        {"array", "[1,2,3]"},
        {"string", "\"tarvel-package\""},
        {"trailing garbage", good + "}"},
        {"invalid UTF-8", "{\"format\":\"tarvel-package\",\"createDate\":\"\xff\xfe\"}"},
        // The last of two would win in the parser; another tool might take
        // the first: refused rather than guessed.
        {"key twice", "{\"format\":\"tarvel-package\",\"format\":\"tarvel-package\"}"},
    };
    for (const TextCase& c : cases) {
        PackageManifest m;
        // The case's name is streamed so that a failure inside the loop tells which text was
        // accepted or misreported.
        EXPECT_EQ(DecodeManifest(c.text, &m).code, PackageError::BadManifest) << c.name;
    }
}

TEST(ManifestText, GoodManifestRoundTrips) {
    PackageManifest m;
    const PackageProblem p = DecodeManifest(pkgtest::GoodManifest(), &m);
    ASSERT_TRUE(p.Ok()) << p.detail;
    EXPECT_EQ(m.deviceType, 2);
    EXPECT_EQ(m.hardwareVersion, 5);
    EXPECT_EQ(ManifestVersionText(m), "2.0.1");
    EXPECT_EQ(m.catalogueId, 202u);
    // The lengths are those of the images in GoodContents, which GoodManifest measured; change the
    // counts there and these must follow.
    EXPECT_EQ(m.firmwareLength, 1000u);
    EXPECT_EQ(m.resourceLength, 300u);
    // Compares text, not fields, so the order of the keys and the spacing have to survive decoding
    // and encoding too.
    EXPECT_EQ(EncodeManifest(m), pkgtest::GoodManifest());
}

// The largest values of each field are taken.
TEST(ManifestText, BoundsThemselvesAreAccepted) {
    // All the limits are set in one manifest, so a single decode covers them together. One step
    // further is refused in kCases: 256 for deviceType, 32 characters for createDate, 128 for
    // serviceHost, 65536 for servicePort.
    ordered_json j = ordered_json::parse(pkgtest::GoodManifest());
    j["deviceType"] = 255;
    // 4095, the largest value of 12 bits.
    j["hardwareVersion"] = 0x0FFF;
    j["version"] = "255.255.255";
    j["createDate"] = std::string(31, 'd');
    j["catalogueId"] = 4294967295u;
    j["serviceHost"] = std::string(127, 'h');
    j["servicePort"] = 65535;
    PackageManifest m;
    const PackageProblem p = DecodeManifest(j.dump(), &m);
    EXPECT_TRUE(p.Ok()) << p.detail;
    // 31 characters of three bytes each are 31 characters, not 93.
    std::string wide;
    for (int i = 0; i < 31; ++i) wide += "\xE6\x97\xA5";
    // The other fields stay at their limits from above, so only the date's text differs from the
    // manifest just accepted.
    j["createDate"] = wide;
    EXPECT_TRUE(DecodeManifest(j.dump(), &m).Ok());
}

}  // namespace
