// tarvel-cli --help speaks of the system it runs on: the Windows build's
// names the registry, the Credential Manager and %LOCALAPPDATA%, and
// nothing of Linux (XDG folders, tarvel.ini, device nodes, signals, the
// locale variables); the Linux build's the reverse. In both languages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/cli_texts.h"
#include "language_scope.h"

namespace {

#if defined(_WIN32)
const std::vector<std::string> kNamed = {"HKEY_CURRENT_USER\\Software\\Tarvel", "Tarvel/cloudPassword",
                                         "%LOCALAPPDATA%\\Tarvel\\history.jsonl", "REG_DWORD", "COM5", "Ctrl+Break"};
const std::vector<std::string> kNotNamed = {"XDG_", "tarvel.ini", "~/", "/dev/", "keyring", "密钥环",
                                            "SIGTERM", "LC_ALL", "LANG"};
#else
const std::vector<std::string> kNamed = {"XDG_CONFIG_HOME", "tarvel/tarvel.ini",
                                         "$XDG_STATE_HOME/tarvel/history.jsonl", "/dev/hidraw3", "SIGTERM", "LC_ALL"};
const std::vector<std::string> kNotNamed = {"HKEY_", "REG_", "%LOCALAPPDATA%", "Credential Manager", "凭据管理器",
                                            "COM5", "location path", "位置路径"};
#endif

TEST(CliUsage, NamesThePlacesOfThisSystemOnly) {
    for (const bool chinese : {false, true}) {
        const LanguageScope language(chinese);
        const std::string usage = CliUsage();
        for (const std::string& text : kNamed)
            EXPECT_NE(usage.find(text), std::string::npos) << (chinese ? "Chinese: " : "English: ") << text;
        for (const std::string& text : kNotNamed)
            EXPECT_EQ(usage.find(text), std::string::npos) << (chinese ? "Chinese: " : "English: ") << text;
    }
}

// The package file is a cabinet in both builds' words.
TEST(CliUsage, DescribesPackageFilesAsCabinets) {
    EXPECT_NE(CliUsage().find("A package file is a cabinet (.cab"), std::string::npos);
    const LanguageScope inChinese(true);
    EXPECT_NE(CliUsage().find("固件包文件是 cabinet 文件 (.cab"), std::string::npos);
}

}  // namespace
