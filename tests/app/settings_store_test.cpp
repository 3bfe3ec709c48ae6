#include "app/settings_store.h"
#include "language_scope.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

namespace {

TEST(SettingsStore, Defaults) {
    const TarvelSettings s;
    EXPECT_EQ(s.cloudHost, "127.0.0.1");
    EXPECT_EQ(s.cloudPort, 2936);
    EXPECT_EQ(s.cloudAccount, "guest");
    EXPECT_EQ(s.cloudPassword, "570918");
    // The defaults must pass the same checks as values that a user enters.
    EXPECT_EQ(CheckCloudSettings(s), "");
}

TEST(SettingsStore, Checks) {
    EXPECT_EQ(CheckHost(std::string(127, 'h')), "");
    EXPECT_NE(CheckHost(std::string(128, 'h')), "");
    EXPECT_NE(CheckHost(""), "");
    EXPECT_NE(CheckHost("a b"), "");
    EXPECT_NE(CheckHost("h\xC3\xA9st"), "");

    struct PortCase {
        const char* text;
        bool ok;
        uint16_t port;
    };
    const PortCase ports[] = {{"1", true, 1},      {"65535", true, 65535}, {" 2936 ", true, 2936},
                              {"0", false, 0},     {"65536", false, 0},    {"-5", false, 0},
                              {"", false, 0},      {"12ab", false, 0},     {"999999", false, 0}};
    for (const PortCase& c : ports) {
        uint16_t port = 0;
        EXPECT_EQ(CheckPort(c.text, &port).empty(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.text;
        }
    }

    // 32 UTF-16 code units: 32 Chinese characters fit, 33 do not; a
    // character outside the basic plane takes two.
    std::string chinese32;
    for (int i = 0; i < 32; ++i) chinese32 += "固";
    EXPECT_EQ(CheckLoginText("account", chinese32), "");
    EXPECT_NE(CheckLoginText("account", chinese32 + "固"), "");
    std::string emoji16;
    for (int i = 0; i < 16; ++i) emoji16 += "\xF0\x9F\x98\x80";
    EXPECT_EQ(Utf16Units(emoji16), 32u);
    EXPECT_NE(CheckLoginText("password", emoji16 + "a"), "");
    EXPECT_NE(CheckLoginText("password", ""), "");
    // An account is shown and logged: control and format characters are
    // refused in it; a password is never shown, so it may hold any.
    EXPECT_EQ(CheckLoginText("account", "gu\x1B[2Jest"), "The account holds control characters.");
    EXPECT_EQ(CheckLoginText("account", "guest\xE2\x80\xAE"), "The account holds control characters.");
    EXPECT_EQ(CheckLoginText("password", "pa\x1Bss"), "");

    // The dialog speaks the user's language.
    const LanguageScope inChinese(true);
    EXPECT_EQ(CheckPort("0", nullptr), "端口必须是 1 到 65535 之间的数字。");
    EXPECT_EQ(CheckLoginText("account", ""), "账号为空。");
    EXPECT_EQ(CheckLoginText("password", std::string(33, 'p')), "密码超过 32 个字符。");
    EXPECT_EQ(CheckHost(""), "主机名为空。");
}

TEST(SettingsStore, EnvironmentOverridesAndBadValuesAreSkipped) {
    std::map<std::string, std::string> env = {
        {"TARVEL_CLOUD_HOST", "fw.example.net"}, {"TARVEL_CLOUD_PORT", "4001"},
        {"TARVEL_CLOUD_ACCOUNT", "alice"},       {"TARVEL_CLOUD_PASSWORD", "s3cret"},
        {"TARVEL_LINK_PORT", "9001"},            {"TARVEL_SERIAL_PORT", "/dev/ttyACM0"},
        {"TARVEL_ADAPTER", " 1-2.3 "},
    };
    // Behaves like getenv, with nullptr for a variable that is not set. It captures the map by
    // reference, so assigning a new map below changes what it finds. The returned pointer belongs
    // to the map entry and is good only until that assignment.
    auto lookup = [&env](const char* name) -> const char* {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    TarvelSettings s;
    std::vector<std::string> warnings;
    ApplyEnvironment(&s, lookup, &warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(s.cloudHost, "fw.example.net");
    EXPECT_EQ(s.cloudPort, 4001);
    EXPECT_EQ(s.cloudAccount, "alice");
    EXPECT_EQ(s.cloudPassword, "s3cret");
    EXPECT_EQ(s.link.linkServicePort, 9001);
    EXPECT_EQ(s.link.serialPort, "/dev/ttyACM0");
    // The blanks around the value in the map are trimmed off.
    EXPECT_EQ(s.link.adapter, "1-2.3");

    // The port is above 65535 and the password is 40 characters against a limit of 32, which gives
    // the two warnings. The empty host counts as not set: it is skipped without a warning.
    env = {{"TARVEL_CLOUD_PORT", "70000"}, {"TARVEL_CLOUD_PASSWORD", std::string(40, 'p')}, {"TARVEL_CLOUD_HOST", ""}};
    TarvelSettings kept;
    warnings.clear();
    ApplyEnvironment(&kept, lookup, &warnings);
    EXPECT_EQ(kept.cloudPort, 2936);
    EXPECT_EQ(kept.cloudPassword, "570918");
    EXPECT_EQ(kept.cloudHost, "127.0.0.1");
    ASSERT_EQ(warnings.size(), 2u);
    // A warning names the variable, never the secret.
    for (const std::string& w : warnings) EXPECT_EQ(w.find(std::string(40, 'p')), std::string::npos);
}

// Which fields the environment set: only those with a valid value count,
// so that the settings dialog marks exactly what this run takes from it.
TEST(SettingsStore, EnvironmentReportsTheFieldsItSet) {
    struct Case {
        const char* variable;
        const char* value;
        // A pointer to member lets each row name the flag it is about, so one loop serves all the
        // variables.
        bool SettingFields::*field;
        bool set;
    };
    // An empty value reports nothing, just like an invalid one. For the adapter, "tcp:0" is
    // refused, while the file test below accepts "tcp:8990".
    const Case cases[] = {
        {"TARVEL_CLOUD_HOST", "fw.example.net", &SettingFields::cloudHost, true},
        {"TARVEL_CLOUD_HOST", "fw example", &SettingFields::cloudHost, false},
        {"TARVEL_CLOUD_PORT", "4001", &SettingFields::cloudPort, true},
        {"TARVEL_CLOUD_PORT", "0", &SettingFields::cloudPort, false},
        {"TARVEL_CLOUD_PORT", "", &SettingFields::cloudPort, false},
        {"TARVEL_CLOUD_ACCOUNT", "alice", &SettingFields::cloudAccount, true},
        {"TARVEL_CLOUD_PASSWORD", "s3cret", &SettingFields::cloudPassword, true},
        {"TARVEL_CLOUD_PASSWORD", "", &SettingFields::cloudPassword, false},
        {"TARVEL_LINK_PORT", "9001", &SettingFields::linkServicePort, true},
        {"TARVEL_LINK_PORT", "99999", &SettingFields::linkServicePort, false},
        {"TARVEL_SERIAL_PORT", "/dev/ttyACM0", &SettingFields::serialPort, true},
        {"TARVEL_ADAPTER", "VX-0001", &SettingFields::adapter, true},
        {"TARVEL_ADAPTER", "tcp:0", &SettingFields::adapter, false},
    };
    for (const Case& c : cases) {
        TarvelSettings s;
        SettingFields applied;
        // Only the row's own variable is found and all others look unset, so the machine's real
        // environment can't disturb the result. The warnings list may be null when the caller
        // doesn't want them.
        ApplyEnvironment(&s, [&c](const char* name) { return std::string(name) == c.variable ? c.value : nullptr; },
                         nullptr, &applied);
        EXPECT_EQ(applied.*c.field, c.set) << c.variable << "=" << c.value;
        // No other field is reported.
        SettingFields only;
        // Holds at most the row's own flag. For a refused value it stays empty, so any flag
        // reported in `applied` would make the two differ.
        only.*c.field = applied.*c.field;
        EXPECT_EQ(applied.Any(), only.Any()) << c.variable;
    }
}

// The keyring's password, and when it is not asked at all.
TEST(SettingsStore, KeyringPassword) {
    // One row gives what the environment and the keyring hold, then what must follow: whether the
    // keyring was asked, the password in effect and the number of warnings.
    struct Case {
        const char* name;
        const char* environment;  // TARVEL_CLOUD_PASSWORD, or nullptr
        bool keyringHasOne;
        std::string kept;
        bool asked;
        std::string password;
        size_t warnings;
    };
    // A variable that passes its check settles the matter before the keyring is asked; one that is
    // empty or too long is treated as absent. No warning is expected for the over-long variable
    // here, as ApplyEnvironment already reports it. An empty password from the keyring is taken as
    // it is, although CheckLoginText refuses one.
    const Case cases[] = {
        {"kept one is taken", nullptr, true, "from-keyring", true, "from-keyring", 0},
        {"none kept keeps the default", nullptr, false, "", true, "570918", 0},
        {"an empty one means no login", nullptr, true, "", true, "", 0},
        {"one too long is skipped", nullptr, true, std::string(33, 'p'), true, "570918", 1},
        {"a valid variable wins unasked", "from-env", true, "from-keyring", false, "570918", 0},
        {"an invalid variable does not hide it", "", true, "from-keyring", true, "from-keyring", 0},
        {"an over-long variable does not hide it", "ppppppppppppppppppppppppppppppppp", true, "from-keyring", true,
         "from-keyring", 0},
    };
    for (const Case& c : cases) {
        // Fresh settings for each row, so "570918" in the result shows that the default was left
        // alone.
        TarvelSettings s;
        std::vector<std::string> warnings;
        bool asked = false;
        ApplyKeyringPassword(
            &s,
            [&](std::string* password, std::string* error) {
                asked = true;
                // Having no entry is an ordinary case: the reader returns false, the default stays
                // and no warning is added.
                if (!c.keyringHasOne) {
                    *error = "no entry";
                    return false;
                }
                *password = c.kept;
                return true;
            },
            [&](const char* name) { return std::string(name) == "TARVEL_CLOUD_PASSWORD" ? c.environment : nullptr; },
            &warnings);
        EXPECT_EQ(asked, c.asked) << c.name;
        EXPECT_EQ(s.cloudPassword, c.password) << c.name;
        EXPECT_EQ(warnings.size(), c.warnings) << c.name;
        // A warning must not reveal the kept password. An empty string is found in any text, so a
        // row with an empty `kept` passes only because it expects no warnings.
        for (const std::string& w : warnings) EXPECT_EQ(w.find(c.kept), std::string::npos) << c.name;
    }
}

// The one loader of every face: stored values, then the keyring's password,
// then this run's environment, with the refusals of each kept apart and in
// the language chosen.
TEST(SettingsStore, RunSettingsComeInOneOrder) {
    struct Case {
        const char* name;
        const char* environmentPassword;  // nullptr: unset
        const char* environmentPort;      // nullptr: unset
        bool chinese;
        std::string storedPassword;     // after the keyring
        std::string effectivePassword;  // what the run logs in with
        uint16_t effectivePort;
        bool keyringAsked;
        size_t refused;
        const char* refusedText;  // part of the one refusal, when there is one
    };
    const Case cases[] = {
        {"the keyring over the default", nullptr, nullptr, false, "from-keyring", "from-keyring", 4100, true, 0, ""},
        {"the environment over the keyring", "from-env", nullptr, false, "570918", "from-env", 4100, false, 0, ""},
        {"the environment over the stored port", nullptr, "4200", false, "from-keyring", "from-keyring", 4200, true, 0,
         ""},
        {"a refused port is said apart", nullptr, "0", false, "from-keyring", "from-keyring", 4100, true, 1,
         "TARVEL_CLOUD_PORT: The port must be"},
        {"in Chinese when chosen", nullptr, "0", true, "from-keyring", "from-keyring", 4100, true, 1,
         "TARVEL_CLOUD_PORT: 端口必须是"},
    };
    for (const Case& c : cases) {
        const LanguageScope language(c.chinese);
        bool keyringAsked = false;
        const SettingsSources sources{
            [&](TarvelSettings* s, std::vector<std::string>* warnings) {
                ApplyStoredValues({{"cloudPort", "4100"}, {"cloudHost", "bad host"}}, "store", s, warnings);
            },
            [&](std::string* password, std::string*) {
                keyringAsked = true;
                *password = "from-keyring";
                return true;
            },
            [&](const char* name) -> const char* {
                const std::string n = name;
                return n == "TARVEL_CLOUD_PASSWORD" ? c.environmentPassword
                       : n == "TARVEL_CLOUD_PORT"   ? c.environmentPort
                                                    : nullptr;
            }};
        std::vector<std::string> warnings, refused;
        const RunSettings run = LoadRunSettings(sources, &warnings, &refused);
        EXPECT_EQ(run.stored.cloudPassword, c.storedPassword) << c.name;
        EXPECT_EQ(run.effective.cloudPassword, c.effectivePassword) << c.name;
        EXPECT_EQ(run.stored.cloudPort, 4100) << c.name;
        EXPECT_EQ(run.effective.cloudPort, c.effectivePort) << c.name;
        EXPECT_EQ(run.overridden.cloudPassword, c.environmentPassword != nullptr) << c.name;
        EXPECT_EQ(keyringAsked, c.keyringAsked) << c.name;
        // The stored host is refused as a warning, never as a refusal of the run.
        ASSERT_EQ(warnings.size(), 1u) << c.name;
        EXPECT_EQ(warnings[0], std::string("store (cloudHost): ") + CheckHost("bad host")) << c.name;
        ASSERT_EQ(refused.size(), c.refused) << c.name;
        if (c.refused) EXPECT_EQ(refused[0].find(c.refusedText), 0u) << c.name << ": " << refused[0];
    }
}

// The check of a whole set of cloud settings speaks the language chosen.
TEST(SettingsStore, CloudSettingsCheckInBothLanguages) {
    struct Case {
        void (*spoil)(TarvelSettings*);
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {[](TarvelSettings* s) { s->cloudHost.clear(); }, "The host name is empty.", "主机名为空。"},
        {[](TarvelSettings* s) { s->cloudPort = 0; }, "The port must be a number from 1 to 65535.",
         "端口必须是 1 到 65535 之间的数字。"},
        {[](TarvelSettings* s) { s->cloudAccount.clear(); }, "The account is empty.", "账号为空。"},
        {[](TarvelSettings* s) { s->cloudPassword.assign(33, 'p'); }, "The password is longer than 32 characters.",
         "密码超过 32 个字符。"},
    };
    for (const Case& c : cases) {
        TarvelSettings s;
        c.spoil(&s);
        EXPECT_EQ(CheckCloudSettings(s), c.english);
        const LanguageScope inChinese(true);
        EXPECT_EQ(CheckCloudSettings(s), c.chinese);
    }
}

TEST(SettingsStore, MissingLoginText) {
    TarvelSettings s;
    EXPECT_EQ(MissingLoginText(s), "");
    s.cloudAccount.clear();
    EXPECT_EQ(MissingLoginText(s),
              "No account is set, so the firmware service is not contacted (the network lamp stays red).");
    {
        const LanguageScope inChinese(true);
        EXPECT_EQ(MissingLoginText(s), "未设置账号, 因此不连接固件服务 (网络链接指示灯保持红色)。");
    }
    s.cloudPassword.clear();
    EXPECT_NE(MissingLoginText(s).find("No account and no password"), std::string::npos);
    s.cloudAccount = "guest";
    EXPECT_NE(MissingLoginText(s).find("No password is set"), std::string::npos);
}

class SettingsFileTest : public ::testing::Test {
protected:
    // A file of each test's own: ctest runs the tests of this program side
    // by side, and one shared file would be written under another's read.
    void SetUp() override {
        path = ::testing::TempDir() + "tarvel_settings_test." +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini";
    }
    // The result is ignored, since a test need not have written the file.
    void TearDown() override { std::remove(path.c_str()); }
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the next line loads it. A second Write replaces the first text.
    void Write(const std::string& text) { std::ofstream(path) << text; }
    std::string path;
};

TEST_F(SettingsFileTest, ReadsTheGeneralSection) {
    // The quotes around the account are not part of its value. The port under [Other] comes last,
    // so a reader that ignored sections would end up with 1 instead of 4002.
    Write("[General]\ncloudHost=fw.example.net\ncloudPort=4002\ncloudAccount=\"bob smith\"\n"
          "linkServicePort=9002\nserialPort=/dev/ttyUSB1\nadapter=tcp:8990\n[Other]\ncloudPort=1\n");
    TarvelSettings s;
    std::vector<std::string> warnings;
    LoadSettingsFile(path, &s, &warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(s.cloudHost, "fw.example.net");
    EXPECT_EQ(s.cloudPort, 4002);
    EXPECT_EQ(s.cloudAccount, "bob smith");
    EXPECT_EQ(s.link.linkServicePort, 9002);
    EXPECT_EQ(s.link.serialPort, "/dev/ttyUSB1");
    EXPECT_EQ(s.link.adapter, "tcp:8990");
    EXPECT_EQ(s.cloudPassword, "570918");
}

TEST_F(SettingsFileTest, MissingFileAndBadValuesKeepDefaults) {
    TarvelSettings s;
    std::vector<std::string> warnings;
    LoadSettingsFile(path + ".absent", &s, &warnings);
    EXPECT_TRUE(warnings.empty());
    Write("[General]\ncloudPort=0\ncloudHost=\ncloudPassword=leaked\nadapter=tcp:x\n");
    LoadSettingsFile(path, &s, &warnings);
    EXPECT_EQ(s.cloudPort, 2936);
    EXPECT_EQ(s.cloudHost, "127.0.0.1");
    // The password is never taken from the file.
    EXPECT_EQ(s.cloudPassword, "570918");
    // A selector that is none: every link, never a guess at it.
    EXPECT_EQ(s.link.adapter, "");
    // Each warning names the file and the key to mend.
    ASSERT_EQ(warnings.size(), 3u);
    const char* keys[] = {"cloudHost", "cloudPort", "adapter"};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(warnings[i].find(path + " (" + keys[i] + "): "), 0u) << warnings[i];
}

// An empty account in the file is no login, not the built-in one; the
// other values that fail their checks are still skipped with a warning.
TEST_F(SettingsFileTest, AnEmptyAccountIsTakenAsNoLogin) {
    Write("[General]\ncloudAccount=\ncloudPort=99999\n");
    TarvelSettings s;
    std::vector<std::string> warnings;
    LoadSettingsFile(path, &s, &warnings);
    EXPECT_EQ(s.cloudAccount, "");
    EXPECT_EQ(s.cloudPort, 2936);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], path + " (cloudPort): The port must be a number from 1 to 65535.");
    // The warnings speak the window's language.
    warnings.clear();
    const LanguageScope inChinese(true);
    LoadSettingsFile(path, &s, &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], path + " (cloudPort): 端口必须是 1 到 65535 之间的数字。");
}

}  // namespace
