#include "app/settings_store.h"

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

    // The dialog speaks the user's language.
    EXPECT_EQ(CheckPort("0", nullptr, true), "端口必须是 1 到 65535 之间的数字。");
    EXPECT_EQ(CheckLoginText("account", "", true), "账号为空。");
    EXPECT_EQ(CheckLoginText("password", std::string(33, 'p'), true), "密码超过 32 个字符。");
    EXPECT_EQ(CheckHost("", true), "主机名为空。");
}

TEST(SettingsStore, EnvironmentOverridesAndBadValuesAreSkipped) {
    std::map<std::string, std::string> env = {
        {"TARVEL_CLOUD_HOST", "fw.example.net"}, {"TARVEL_CLOUD_PORT", "4001"},
        {"TARVEL_CLOUD_ACCOUNT", "alice"},       {"TARVEL_CLOUD_PASSWORD", "s3cret"},
        {"TARVEL_LINK_PORT", "9001"},            {"TARVEL_SERIAL_PORT", "/dev/ttyACM0"},
    };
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

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override { path = ::testing::TempDir() + "tarvel_settings_test.ini"; }
    void TearDown() override { std::remove(path.c_str()); }
    void Write(const std::string& text) { std::ofstream(path) << text; }
    std::string path;
};

TEST_F(SettingsFileTest, ReadsTheGeneralSection) {
    Write("[General]\ncloudHost=fw.example.net\ncloudPort=4002\ncloudAccount=\"bob smith\"\n"
          "linkServicePort=9002\nserialPort=/dev/ttyUSB1\n[Other]\ncloudPort=1\n");
    TarvelSettings s;
    std::vector<std::string> warnings;
    LoadSettingsFile(path, &s, &warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(s.cloudHost, "fw.example.net");
    EXPECT_EQ(s.cloudPort, 4002);
    EXPECT_EQ(s.cloudAccount, "bob smith");
    EXPECT_EQ(s.link.linkServicePort, 9002);
    EXPECT_EQ(s.link.serialPort, "/dev/ttyUSB1");
    EXPECT_EQ(s.cloudPassword, "570918");
}

TEST_F(SettingsFileTest, MissingFileAndBadValuesKeepDefaults) {
    TarvelSettings s;
    std::vector<std::string> warnings;
    LoadSettingsFile(path + ".absent", &s, &warnings);
    EXPECT_TRUE(warnings.empty());
    Write("[General]\ncloudPort=0\ncloudHost=\ncloudPassword=leaked\n");
    LoadSettingsFile(path, &s, &warnings);
    EXPECT_EQ(s.cloudPort, 2936);
    EXPECT_EQ(s.cloudHost, "127.0.0.1");
    // The password is never taken from the file.
    EXPECT_EQ(s.cloudPassword, "570918");
    EXPECT_EQ(warnings.size(), 2u);
}

}  // namespace
