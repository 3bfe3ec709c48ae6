// The firmware service's catalogue: manifests, their errors, the language
// fallback, the packages built from the files, and the account lines.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "cloud/ct_wire.h"
#include "server_peer.h"
#include "sim/server/accounts.h"
#include "sim/server/catalogue.h"
#include "sim/server/manifest.h"

namespace {

using srvtest::TempDir;

// A complete manifest with the id on its first line and the extra lines after the six standard
// ones. It names fw.bin, which must exist beside the manifest for a load to succeed.
std::string BuildManifest(const std::string& extra = "", uint32_t id = 1, const std::string& version = "1.2.3") {
    return "id = " + std::to_string(id) +
           "\ndevice-type = 2\nhardware-version = 1\nversion = " + version +
           "\ndate = 2026-01-02\nfirmware = fw.bin\n" + extra;
}

// Erases from the key through the end of its line. The manifest must contain a date: without one,
// find gives npos and erase throws.
std::string NoDate(std::string manifest) {
    const size_t at = manifest.find("date = ");
    return manifest.erase(at, manifest.find('\n', at) + 1 - at);
}

TEST(ServerManifest, ParsesEntriesCommentsAndEscapes) {
    srv::Manifest m;
    std::string error;
    ASSERT_TRUE(m.Parse("# comment\n\n key = a value \ntext.1033 = two\\nlines \\\\ end\r\nkey = again\n", &error)) << error;
    ASSERT_EQ(m.Entries().size(), 3u);
    EXPECT_EQ(m.Entries()[0].value, "a value");
    EXPECT_EQ(m.Entries()[1].value, "two\nlines \\ end");
    EXPECT_EQ(m.Entries()[1].line, 4);
    EXPECT_EQ(m.Duplicate({"key"}), "key");
    EXPECT_EQ(m.WithPrefix("text.").size(), 1u);
}

// ManifestLine must escape the newline and the backslash, or the value would break into two lines
// or be refused as a bad escape when parsed again.
TEST(ServerManifest, LineRoundTripsThroughParse) {
    const std::string value = "first\nsecond \\ third";
    srv::Manifest m;
    std::string error;
    ASSERT_TRUE(m.Parse(srv::ManifestLine("k", value), &error));
    EXPECT_EQ(m.Find("k")->value, value);
}

TEST(ServerManifest, RefusesLinesThatAreNoEntries) {
    // Each text fails on its first line, and rfind with position 0 checks that the message starts
    // with that line number. The last one ends in a lone backslash, an escape with nothing after
    // it.
    for (const char* text : {"no equals sign\n", " = value without key\n", "k = bad \\t escape\n", "k = ends in \\"}) {
        srv::Manifest m;
        std::string error;
        EXPECT_FALSE(m.Parse(text, &error)) << text;
        EXPECT_EQ(error.rfind("line 1:", 0), 0u) << error;
    }
}

class CatalogueTest : public ::testing::Test {
protected:
    // Only the image is written here, 100 bytes of it. Each test adds its own manifest, and
    // without one the directory a is no build.
    void SetUp() override {
        dir.Write("a/fw.bin", std::string(100, 'F'));
    }
    bool Load() { return catalogue.Load(dir.Root(), &error); }

    TempDir dir;
    srv::Catalogue catalogue;
    std::string error;
};

TEST_F(CatalogueTest, LoadsBuildsWithTheirFieldsAndOrdersThemById) {
    // Id 9 lies in a directory that sorts before the one with id 3, so the order expected below
    // can only come from the ids.
    dir.Write("a/build.manifest", BuildManifest("debug = yes\nresource = res/r.bin\ntext.1033 = Hello\n", 9));
    dir.Write("a/res/r.bin", "RR");
    dir.Write("deep/er/b/build.manifest", BuildManifest("", 3, "0.0.1"));
    dir.Write("deep/er/b/fw.bin", "x");
    ASSERT_TRUE(Load()) << error;
    const auto builds = catalogue.BuildsFor(2, 1);
    ASSERT_EQ(builds.size(), 2u);
    EXPECT_EQ(builds[0]->id, 3u);
    const srv::Build& b = *builds[1];
    EXPECT_EQ(b.id, 9u);
    // Folds the three version parts into one number for a single comparison: 1 * 10000 + 2 * 100 +
    // 3 = 10203.
    EXPECT_EQ(b.major * 10000 + b.minor * 100 + b.patch, 10203);
    EXPECT_TRUE(b.debug);
    EXPECT_EQ(b.date, u"2026-01-02");
    EXPECT_EQ(b.firmwareSize, 100u);
    EXPECT_EQ(b.resourceSize, 2u);
    EXPECT_TRUE(catalogue.BuildsFor(2, 2).empty());
    EXPECT_EQ(catalogue.FindVersion(2, 1, 1, 2, 3), &b);
    EXPECT_EQ(catalogue.FindVersion(2, 1, 1, 2, 4), nullptr);
    EXPECT_EQ(catalogue.FindById(3), builds[0]);
}

TEST_F(CatalogueTest, RefusesFaultyManifestsWithTheReason) {
    struct Case {
        const char* what;
        std::string manifest;
        const char* reason;
    };
    // Each row breaks one rule. Where a row puts its own id or date in front, the standard line is
    // cut out first, so that the fault is not a repeated key. 4294967296 is one more than 32 bits
    // hold, and in the last row the byte after C3 is not a continuation byte.
    const Case cases[] = {
        {"missing firmware", "id = 1\ndevice-type = 2\nhardware-version = 1\nversion = 1.0.0\n", "`firmware` is missing"},
        {"version part above 255", BuildManifest("", 1, "1.256.0"), "`version` must be"},
        {"version with two parts", BuildManifest("", 1, "1.2"), "`version` must be"},
        {"id beyond 32 bits", "id = 4294967296\n" + BuildManifest().substr(BuildManifest().find('\n') + 1), "`id`"},
        {"debug neither yes nor no", BuildManifest("debug = maybe\n"), "`debug` must be yes or no"},
        {"date of 32 characters", "date = " + std::string(32, 'd') + "\n" + NoDate(BuildManifest()), "longer than 31"},
        {"path out of the build", BuildManifest("resource = ../../a/fw.bin\n"), "inside the build's directory"},
        {"absolute path", BuildManifest("resource = /etc/passwd\n"), "inside the build's directory"},
        {"missing resource file", BuildManifest("resource = none.bin\n"), "cannot be read"},
        {"unknown key", BuildManifest("colour = red\n"), "unknown key `colour`"},
        {"key twice", BuildManifest("debug = no\ndebug = yes\n"), "`debug` is given twice"},
        {"text language not a number", BuildManifest("text.en = Hello\n"), "text.<language identifier>"},
        {"invalid UTF-8", BuildManifest("text.1033 = \xC3\x28\n"), "not valid UTF-8"},
    };
    for (const auto& c : cases) {
        dir.Write("a/build.manifest", c.manifest);
        EXPECT_FALSE(Load()) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        // The message must also name the manifest at fault, as a catalogue may hold many of them.
        EXPECT_NE(error.find("build.manifest"), std::string::npos) << c.what << ": " << error;
    }
}

TEST_F(CatalogueTest, RefusesAmbiguousCatalogues) {
    dir.Write("a/build.manifest", BuildManifest("", 5));
    dir.Write("b/fw.bin", "x");
    dir.Write("b/build.manifest", BuildManifest("", 5, "2.0.0"));
    EXPECT_FALSE(Load());
    EXPECT_NE(error.find("build id 5 is also used"), std::string::npos) << error;
    // A package request names only the version: two builds of one device
    // and hardware with the same version could not be told apart.
    dir.Write("b/build.manifest", BuildManifest("", 6));
    // The ids now differ, but both builds have the default version 1.2.3 for device 2 and hardware
    // 1, so only the version rule can refuse them.
    EXPECT_FALSE(Load());
    EXPECT_NE(error.find("same device, hardware and version"), std::string::npos) << error;
}

TEST_F(CatalogueTest, RefusesAnEmptyCatalogueAndEmptyFirmware) {
    // The fixture's image lies in the tree without a manifest, so there is no build to find. A
    // directory that does not exist fails as well.
    EXPECT_FALSE(Load());
    EXPECT_NE(error.find("no build"), std::string::npos) << error;
    EXPECT_FALSE(catalogue.Load(dir.Root() + "/nowhere", &error));
    dir.Write("a/fw.bin", "");
    dir.Write("a/build.manifest", BuildManifest());
    EXPECT_FALSE(Load());
    EXPECT_NE(error.find("firmware image is empty"), std::string::npos) << error;
}

TEST_F(CatalogueTest, DescriptionFallsBackToTheSameLanguageThenEnglish) {
    dir.Write("a/build.manifest", BuildManifest("text.1033 = English\ntext.2052 = 中文\ntext.1031 = Deutsch\n"));
    ASSERT_TRUE(Load()) << error;
    const srv::Build& b = *catalogue.FindById(1);
    struct Case {
        uint16_t asked;
        uint16_t served;
        std::u16string text;
    };
    // The low ten bits of an identifier are its primary language: 3076 is 0x0C04 and 2052 is
    // 0x0804, both language 4, so one stands in for the other. 1036 is 0x040C, language 12, which
    // has no text here and falls through to English.
    const Case cases[] = {
        {1033, 1033, u"English"}, {2052, 2052, u"中文"},   {3076, 2052, u"中文"},  // Chinese (Hong Kong)
        {1031, 1031, u"Deutsch"}, {2055, 1031, u"Deutsch"}, {1036, 1033, u"English"},  // French: English
        {2057, 1033, u"English"},                                                   // English (UK)
    };
    for (const auto& c : cases) {
        uint16_t served = 0;
        const std::u16string* text = catalogue.Text(b, c.asked, &served);
        ASSERT_NE(text, nullptr) << c.asked;
        EXPECT_EQ(*text, c.text) << c.asked;
        EXPECT_EQ(served, c.served) << c.asked;
    }
    // With neither the asked language nor English present, Text returns null instead of handing
    // out some other language, so callers must check the result.
    dir.Write("a/build.manifest", BuildManifest("text.2052 = 中文\n"));
    ASSERT_TRUE(Load()) << error;
    uint16_t served = 0;
    EXPECT_EQ(catalogue.Text(*catalogue.FindById(1), 1036, &served), nullptr);
}

TEST_F(CatalogueTest, PackagesCarryTheFilesAndUnpackToThePlainForm) {
    std::string resource(5000, '\0');
    // The pattern runs through all 256 byte values, zeros included, so a package that treated the
    // image as text and stopped at a zero would not match.
    for (size_t i = 0; i < resource.size(); ++i) resource[i] = static_cast<char>(i * 7);
    dir.Write("a/r.bin", resource);
    dir.Write("a/build.manifest", BuildManifest("resource = r.bin\n"));
    ASSERT_TRUE(Load()) << error;
    const srv::Build& b = *catalogue.FindById(1);
    const auto plain = catalogue.Package(b, &error);
    ASSERT_TRUE(plain) << error;
    // The plain form is two 4-byte lengths, firmware then resource, followed by both images
    // without a gap: 8 + 100 + 5000 = 5108 bytes.
    ASSERT_EQ(plain->size(), 8u + 100 + 5000);
    EXPECT_EQ(ctwire::GetU32(plain->data()), 100u);
    EXPECT_EQ(ctwire::GetU32(plain->data() + 4), 5000u);
    EXPECT_EQ(std::string(plain->begin() + 8, plain->begin() + 108), std::string(100, 'F'));
    EXPECT_EQ(std::string(plain->begin() + 108, plain->end()), resource);

    const auto packed = catalogue.PackedPackage(b, &error);
    ASSERT_TRUE(packed) << error;
    // The packed form has its own 8-byte head, the unpacked size and then the size of the zlib
    // stream behind it. What unpacks is the whole plain form, with its two lengths inside.
    const uint32_t unpacked = ctwire::GetU32(packed->data());
    const uint32_t packedSize = ctwire::GetU32(packed->data() + 4);
    ASSERT_EQ(unpacked, plain->size());
    ASSERT_EQ(packedSize + 8u, packed->size());
    std::vector<uint8_t> out(unpacked);
    // uncompress takes the room in the output buffer through this variable and writes back the
    // bytes produced, so it must be set before the call.
    uLongf outSize = unpacked;
    ASSERT_EQ(uncompress(out.data(), &outSize, packed->data() + 8, packedSize), Z_OK);
    EXPECT_EQ(out, *plain);
}

TEST_F(CatalogueTest, AFileChangedSinceLoadingIsNotServed) {
    dir.Write("a/build.manifest", BuildManifest());
    ASSERT_TRUE(Load()) << error;
    // The file is read when the package is made, and its size must still match the one noted at
    // load, or a client would get a package that disagrees with the list.
    dir.Write("a/fw.bin", std::string(99, 'F'));  // the list still says 100
    EXPECT_EQ(catalogue.Package(*catalogue.FindById(1), &error), nullptr);
    EXPECT_NE(error.find("no longer has the size"), std::string::npos) << error;
}

TEST_F(CatalogueTest, LinksOutOfTheCatalogueAreNeverFollowed) {
    namespace fs = std::filesystem;
    TempDir outside;
    // The file has the same 100 bytes as the real image, so a size check could not turn it away;
    // only the check on where the link leads can.
    outside.Write("secret", std::string(100, 'S'));
    outside.Write("elsewhere/build.manifest", BuildManifest());
    outside.Write("elsewhere/fw.bin", std::string(100, 'F'));
    const fs::path root = dir.Root();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool loads;
        const char* why;
    };
    const Case cases[] = {
        {"an image linked out", [&] { fs::create_symlink(fs::path(outside.Root()) / "secret", root / "a/fw.bin"); },
         false, "leads out of the catalogue"},
        {"an image linked out through a relative link",
         [&] { fs::create_symlink(fs::relative(fs::path(outside.Root()) / "secret", root / "a"), root / "a/fw.bin"); },
         false, "leads out of the catalogue"},
        {"a manifest linked out",
         [&] {
             fs::create_symlink(fs::path(outside.Root()) / "elsewhere/build.manifest", root / "a/build.manifest");
         },
         false, "leads out of the catalogue"},
        {"an image linked to another file of the catalogue",
         [&] {
             dir.Write("shared/fw.bin", std::string(100, 'F'));
             fs::create_symlink(root / "shared/fw.bin", root / "a/fw.bin");
         },
         true, ""},
        {"a FIFO as the image", [&] { ASSERT_EQ(mkfifo((root / "a/fw.bin").c_str(), 0600), 0); }, false,
         "not a regular file"},
    };
    // Each round starts from an empty root, because create_symlink and mkfifo fail where the name
    // already exists. For the same reason the row that links the manifest gets no manifest written
    // beforehand.
    for (const Case& c : cases) {
        fs::remove_all(root);
        fs::create_directories(root / "a");
        if (std::string(c.name) != "a manifest linked out") dir.Write("a/build.manifest", BuildManifest());
        c.arrange();
        error.clear();
        EXPECT_EQ(Load(), c.loads) << c.name << ": " << error;
        // The row that loads has an empty reason, which find matches in any string, so for that
        // row only the result of Load counts.
        EXPECT_NE(error.find(c.why), std::string::npos) << c.name << ": " << error;
    }

    // Linked out after the catalogue was loaded: the package is not served.
    fs::remove_all(root);
    dir.Write("a/build.manifest", BuildManifest());
    dir.Write("a/fw.bin", std::string(100, 'F'));
    ASSERT_TRUE(Load()) << error;
    // The image is swapped for a link after a good load, so the refusal shows that Package checks
    // the path again itself and does not rely on what Load found.
    fs::remove(root / "a/fw.bin");
    fs::create_symlink(fs::path(outside.Root()) / "secret", root / "a/fw.bin");
    EXPECT_EQ(catalogue.Package(*catalogue.FindById(1), &error), nullptr);
    EXPECT_NE(error.find("leads out of the catalogue"), std::string::npos) << error;
}

TEST_F(CatalogueTest, ListsFileGivesDetailsRecordsAndStrings) {
    // The lists file is no build, and a catalogue without a build is refused, so one has to be
    // there.
    dir.Write("a/build.manifest", BuildManifest());
    dir.Write("catalogue.manifest",
              "detail.2 = 1 7 Engine controller\ndetail.2 = 2 0 发动机\ndetail.3 = 1 0 Other\n"
              "record.4 = bench-a Bench A\nstring.9 = 5 Notice\n");
    ASSERT_TRUE(Load()) << error;
    // The number in the key is the device type, and the value holds two codes and then the text,
    // which may contain spaces. Entries of one type keep the order of the file.
    const auto details = catalogue.DetailsFor(2);
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[0].codeFirst, 1);
    EXPECT_EQ(details[0].codeSecond, 7);
    EXPECT_EQ(details[0].text, u"Engine controller");
    EXPECT_EQ(details[1].text, u"发动机");
    ASSERT_EQ(catalogue.Records().size(), 1u);
    EXPECT_EQ(catalogue.Records()[0].name, u"bench-a");
    EXPECT_EQ(catalogue.Records()[0].text, u"Bench A");
    ASSERT_EQ(catalogue.Strings().size(), 1u);
    EXPECT_EQ(catalogue.Strings()[0].code, 5);

    for (const char* bad : {"detail.2 = one 0 text\n", "record.x = a b\n", "string.1 = 5 " /* 33 units */
                                                                               "123456789012345678901234567890123\n",
                            "table.1 = 1 2 3\n"}) {
        dir.Write("catalogue.manifest", bad);
        EXPECT_FALSE(Load()) << bad;
        EXPECT_NE(error.find("catalogue.manifest:1"), std::string::npos) << error;
    }
}

TEST(ServerAccounts, ParsesLinesAndChecksPasswords) {
    srv::Accounts accounts;
    std::string error;
    // A line is a name, a password, then optionally a number and a display name that may contain
    // spaces. Blanks or tabs separate the fields. Without the last two, the number is 0 and the
    // account's name is shown.
    ASSERT_TRUE(accounts.Parse("# accounts\nguest 570918\n\n  ops\tsecret 42 Operations team\r\n", &error)) << error;
    EXPECT_EQ(accounts.Size(), 2u);
    const srv::Account* guest = accounts.Check(u"guest", u"570918");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(guest->userName, u"guest");  // the account when no name is given
    EXPECT_EQ(guest->userValue, 0u);
    const srv::Account* ops = accounts.Check(u"ops", u"secret");
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(ops->userValue, 42u);
    EXPECT_EQ(ops->userName, u"Operations team");
    struct Case {
        std::u16string account, password;
    };
    // A password must match in full: one digit changed, cut short, made longer or left empty all
    // fail. Account names are compared with their case.
    for (const auto& c : {Case{u"guest", u"570919"}, Case{u"guest", u"57091"}, Case{u"guest", u"5709180"},
                          Case{u"Guest", u"570918"}, Case{u"nobody", u"570918"}, Case{u"guest", u""}}) {
        EXPECT_EQ(accounts.Check(c.account, c.password), nullptr) << ctwire::ToUtf8(c.account) << " " << ctwire::ToUtf8(c.password);
    }
}

TEST(ServerAccounts, RefusesBadLinesWithoutQuotingThem) {
    // The lines lack a password, have a number that is none, repeat a name, or carry a password
    // that is too long. The message must not repeat any password from the line, so the checks look
    // for those strings in it.
    for (const char* text : {"guest\n", "guest secret notanumber\n", "guest a\nguest b\n",
                             "guest 123456789012345678901234567890123\n"}) {
        srv::Accounts accounts;
        std::string error;
        EXPECT_FALSE(accounts.Parse(text, &error)) << text;
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
        EXPECT_EQ(error.find("123456789"), std::string::npos) << error;
    }
}

TEST(ServerDemoCatalogue, LoadsWithEveryDeviceTypeAndLanguage) {
    srv::Catalogue catalogue;
    std::string error;
    ASSERT_TRUE(catalogue.Load(TARVEL_DEMO_CATALOGUE, &error)) << error;
    for (const uint16_t hardware : {1, 0x101}) {
        for (const uint16_t type : {2, 3, 6}) {
            const auto builds = catalogue.BuildsFor(type, hardware);
            ASSERT_GE(builds.size(), 2u) << type;
            for (const auto* b : builds) {
                uint16_t served = 0;
                // The served language is checked as well, since a missing Chinese text would fall
                // back to English and still give a text.
                ASSERT_NE(catalogue.Text(*b, 1033, &served), nullptr);
                EXPECT_EQ(served, 1033);
                ASSERT_NE(catalogue.Text(*b, 2052, &served), nullptr);
                EXPECT_EQ(served, 2052);
                // Type 3 and type 6 devices take a resource image after the firmware.
                EXPECT_EQ(b->resourceSize > 0, type != 2) << b->where;
            }
        }
    }
    int debugBuilds = 0;
    // Adding the flags counts the builds marked debug: exactly one is expected for device 2 on
    // hardware 1.
    for (const auto* b : catalogue.BuildsFor(2, 1)) debugBuilds += b->debug;
    EXPECT_EQ(debugBuilds, 1);
    srv::Accounts accounts;
    ASSERT_TRUE(accounts.Load(TARVEL_DEMO_ACCOUNTS, &error)) << error;
    EXPECT_NE(accounts.Check(u"guest", u"570918"), nullptr);
}

}  // namespace
