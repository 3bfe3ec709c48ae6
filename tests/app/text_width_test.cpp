// Display widths: what lines up the list table and the progress bar on a
// terminal, in both languages.
#include "app/text_width.h"

#include <gtest/gtest.h>

namespace {

TEST(TextWidth, ColumnsOfEachKindOfText) {
    const struct {
        const char* text;
        size_t width;
    } cases[] = {
        {"", 0},
        {"Version", 7},
        {" 2.00.01(Debug)", 15},
        {"版本", 4},
        {"程序大小", 8},
        {"固件升级成功", 12},
        {"已取消: 未写入任何内容。", 24},  // ideographic full stop is wide
        {"（调试）", 8},                   // full-width parentheses
        {"カタカナ", 8},
        {"한국어", 6},
        {"e\xCC\x81", 1},  // e and a combining acute accent
        {"\xF0\xA0\x80\x80", 2},  // an ideograph beyond the basic plane
        {"a\xFF" "b", 3},          // a stray byte counts as one mark
        {"\xE4\xB8", 2},           // a sequence cut short: one mark a byte
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
}

TEST(TextWidth, PaddingCountsColumnsNotBytes) {
    EXPECT_EQ(PadToWidth("版本", 6), "版本  ");
    EXPECT_EQ(PadToWidth("Version", 6), "Version");
    EXPECT_EQ(PadToWidth("ab", 4), "ab  ");
}

}  // namespace
