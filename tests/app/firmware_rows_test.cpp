#include "app/firmware_rows.h"

#include <gtest/gtest.h>

#include "app/ui_texts.h"
#include "language_scope.h"

namespace {

TEST(FirmwareRows, VersionColumnText) {
    struct Case {
        int major, minor, patch;
        bool debug;
        const char* text;
    };
    // The major number is padded with a space to two places, minor and patch with a zero: 1, 2, 3
    // gives " 1.02.03". Two places are the least, not the most, so 255 is not cut.
    const Case cases[] = {
        {1, 2, 3, false, " 1.02.03"},       {10, 0, 5, false, "10.00.05"}, {1, 2, 3, true, " 1.02.03(Debug)"},
        {255, 255, 255, false, "255.255.255"}, {0, 0, 0, false, " 0.00.00"},
    };
    for (const Case& c : cases) EXPECT_EQ(VersionColumnText(c.major, c.minor, c.patch, c.debug), c.text);
}

TEST(FirmwareRows, RowColumns) {
    // The two sizes land in columns 2 and 3 as plain byte counts, and a size of zero is written
    // "0", not left blank.
    const FirmwareRow row = MakeFirmwareRow(7, 1, 2, 3, false, "2024-05-01", 40960, 0);
    EXPECT_EQ(row.columns[0], " 1.02.03");
    EXPECT_EQ(row.columns[1], "2024-05-01");
    EXPECT_EQ(row.columns[2], "40960");
    EXPECT_EQ(row.columns[3], "0");
}

TEST(FirmwareRows, ParseVersion) {
    struct Case {
        const char* text;
        bool ok;
        int major, minor, patch;
        bool debug;
    };
    // A leading space and zero padding are taken, as the list shows them. Refused are numbers
    // above 255, too few or too many parts, an empty part, a trailing space and "(debug)" in lower
    // case. "0001" is refused for its length, although its value would fit.
    const Case cases[] = {
        {"1.2.3", true, 1, 2, 3, false},      {"1.02.03", true, 1, 2, 3, false},
        {" 1.02.03", true, 1, 2, 3, false},   {"10.00.05", true, 10, 0, 5, false},
        {"1.02.03(Debug)", true, 1, 2, 3, true}, {"255.255.255", true, 255, 255, 255, false},
        {"256.0.0", false, 0, 0, 0, false},                  {"1.2", false, 0, 0, 0, false},
        {"1.2.3.4", false, 0, 0, 0, false},                  {"a.b.c", false, 0, 0, 0, false},
        {"", false, 0, 0, 0, false},                         {"1..3", false, 0, 0, 0, false},
        {"1.2.3 ", false, 0, 0, 0, false},                   {"0001.2.3", false, 0, 0, 0, false},
        {"1.2.3(debug)", false, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        ParsedVersion v;
        ASSERT_EQ(ParseVersion(c.text, &v), c.ok) << c.text;
        // The zeros in the refused rows only fill the table; what v holds after a refusal is not
        // checked.
        if (!c.ok) continue;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.debug, c.debug) << c.text;
    }
}

TEST(FirmwareRows, Utf16ToUtf8) {
    EXPECT_EQ(Utf16ToUtf8(u"2024-05-01"), "2024-05-01");
    EXPECT_EQ(Utf16ToUtf8(u"固件"), "固件");
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    // A high surrogate with no low half after it becomes U+FFFD alone; the "a" behind it must
    // survive and not be swallowed as the missing half.
    const char16_t lone[] = {0xD800, u'a', 0};
    EXPECT_EQ(Utf16ToUtf8(lone), "\xEF\xBF\xBD" "a");
    // With a length given, the conversion stops there and not at the closing zero.
    EXPECT_EQ(Utf16ToUtf8(u"abcdef", 3), "abc");
    EXPECT_EQ(Utf16ToUtf8(nullptr), "");
}

TEST(UiTexts, ConfirmationsCarryThePlainNumbers) {
    EXPECT_EQ(ConfirmText(true, 1, 2, 3), "Are you sure to upgrade version 1.2.3 ?");
    EXPECT_EQ(ConfirmText(false, 10, 0, 5), "Are you sure to downgrade version 10.0.5 ?");
    const LanguageScope inChinese(true);
    EXPECT_EQ(ConfirmText(true, 1, 2, 3), "是否确认要升级版本1.2.3 ?");
    EXPECT_EQ(ConfirmText(false, 1, 2, 3), "是否确认要降级版本1.2.3 ?");
}

// link/ says what is wrong with a selector as a code; the catalogue words
// it in the language chosen.
TEST(UiTexts, AdapterSelectorProblemsInBothLanguages) {
    using Problem = AdapterSelectorProblem;
    const struct {
        Problem problem;
        bool chinese;
        const char* text;
    } cases[] = {
        {Problem::None, false, ""},
        {Problem::None, true, ""},
        {Problem::ControlCharacters, false, "The adapter selector holds control characters."},
        {Problem::ControlCharacters, true, "适配器选择含有控制字符。"},
        {Problem::BadLinkServicePort, false, "tcp: needs the link service's port, a number from 1 to 65535."},
        {Problem::BadLinkServicePort, true, "tcp: 之后须是链接服务的端口, 1 到 65535 之间的数字。"},
    };
    for (const auto& c : cases) {
        const LanguageScope language(c.chinese);
        EXPECT_STREQ(AdapterSelectorText(c.problem), c.text);
    }
}

TEST(UiTexts, ColumnsInBothLanguages) {
    struct Case {
        int column;
        bool chinese;
        const char* heading;
        int width;
    };
    const Case cases[] = {
        {0, false, "Version", 110},      {1, false, "CreateDate", 135}, {2, false, "FirmwareSize", 93},
        {3, false, "ResourceSize", 93},  {0, true, "版本", 110},        {1, true, "日期", 135},
        {2, true, "程序大小", 65},       {3, true, "资源大小", 75},
    };
    for (const Case& c : cases) {
        const LanguageScope language(c.chinese);
        EXPECT_STREQ(ColumnHeading(c.column), c.heading);
        EXPECT_EQ(ColumnWidth(c.column), c.width);
    }
}

}  // namespace
