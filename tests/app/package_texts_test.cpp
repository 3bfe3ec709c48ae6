// Why a package file was refused, in the user's language: a detail in the
// archive reader's own (English) words goes to the log, not into the
// sentence; a detail that names a member or a field stays in it.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/ui_texts.h"
#include "language_scope.h"
#include "support/log.h"

namespace {

class LogLines {
public:
    LogLines() {
        LogSetSink(
            [this](LogLevel, const std::string& line) {
                std::lock_guard hold(lock_);
                lines_.push_back(line);
            },
            LogLevel::Info);
    }
    ~LogLines() { LogSetSink(nullptr, LogLevel::Error); }
    bool Has(const std::string& text) {
        std::lock_guard hold(lock_);
        for (const std::string& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

TEST(PackageTexts, TheReadersWordsOnlyInTheLog) {
    struct Case {
        const char* name;
        PackageProblem problem;
        bool chinese;
        const char* text;
        bool logged;
    };
    const Case cases[] = {
        {"no archive, English",
         {PackageError::NotAnArchive, "Unrecognized archive format"},
         false,
         "The file is not a package: it is no cabinet (.cab), or it is damaged.",
         true},
        {"no archive, Chinese",
         {PackageError::NotAnArchive, "Unrecognized archive format"},
         true,
         "该文件不是固件包: 它不是 cabinet (.cab) 文件, 或已损坏。",
         true},
        {"a member named, Chinese", {PackageError::MissingMember, "firmware.bin"}, true, "固件包缺少 firmware.bin。",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LanguageScope language(c.chinese);
        LogLines log;
        EXPECT_EQ(PackageProblemText(c.problem), c.text);
        EXPECT_EQ(log.Has(c.problem.detail), c.logged);
    }
}

}  // namespace
