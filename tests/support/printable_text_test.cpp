// The one filter every text from outside passes before a terminal or a
// window shows it.
#include "support/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Well-formed control and format characters vanish, while each byte of malformed UTF-8 becomes one
// U+FFFD. Only the escape byte of a terminal sequence goes, so its harmless rest, such as [2J,
// stays readable.
TEST(PrintableText, DropsWhatCouldRewriteOrDisguiseTheScreen) {
    using L = CMTextLines;
    struct Case {
        const char* name;
        std::string text;
        L lines;
        std::string shown;
    };
    // Where a hex digit follows a hex escape the literal is split, or the escape would swallow
    // that digit.
    const Case cases[] = {
        {"plain", "ecu-2.0.1.zip", L::One, "ecu-2.0.1.zip"},
        {"Chinese and beyond the BMP", "固件 \xF0\x9F\x98\x80", L::One, "固件 \xF0\x9F\x98\x80"},
        {"clear screen, retitle, bell", "\x1B[2J\x1B]0;owned\x07ok", L::One, "[2J]0;ownedok"},
        {"carriage return forging a line", "a.zip\r2026 ok", L::One, "a.zip2026 ok"},
        {"newline and tab in one line", "a\nb\tc", L::One, "a b c"},
        {"newline and tab in many lines", "a\nb\tc", L::Many, "a\nb\tc"},
        {"backspace and DEL", "a\bb\x7F" "c", L::One, "abc"},
        {"C1: CSI, NEL, APC", "a\xC2\x9B" "31mb\xC2\x85" "c\xC2\x9F", L::One, "a31mbc"},
        {"right-to-left override", "evil\xE2\x80\xAEpiz.exe", L::One, "evilpiz.exe"},
        {"isolates and zero width", "\xE2\x81\xA6x\xE2\x80\x8By\xE2\x81\xA9", L::One, "xy"},
        {"byte order mark and a tag", "\xEF\xBB\xBFz\xF3\xA0\x80\x81", L::One, "z"},
        {"line separator in one line", "1.0\xE2\x80\xA8" "0 ok", L::One, "1.00 ok"},
        {"paragraph separator in many", "a\xE2\x80\xA9" "b", L::Many, "a\nb"},
        {"soft hyphen", "ab\xC2\xAD" "c", L::One, "abc"},
        {"invalid byte", "a\xFF" "b", L::One, "a\xEF\xBF\xBD" "b"},
        {"cut sequence at the end", "a\xE4\xB8", L::One, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong escape is no escape", "\xC0\x9B" "x", L::One, "\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {"encoded surrogate", "\xED\xA0\x80", L::One, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) EXPECT_EQ(CMPrintableText(c.text, c.lines), c.shown) << c.name;
}

TEST(PrintableText, ALongTextKeepsItsBeginningAndItsReason) {
    const std::string path = "/" + std::string(300, 'd') + "/p.zip";
    const std::string text = "cannot create " + path + ".tmp-1-0: File name too long";
    // The 349 characters lose their middle, since the start tells what failed and the end tells
    // why. All of it is ASCII, so size() counts characters here.
    const std::string shown = CMPrintableText(text, CMTextLines::One, 160);
    EXPECT_EQ(shown.size(), 160u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(shown.rfind("cannot create /ddd", 0), 0u) << shown;
    EXPECT_NE(shown.find("..."), std::string::npos) << shown;
    EXPECT_NE(shown.find(".tmp-1-0: File name too long"), std::string::npos) << shown;
    // Counted in characters, never cut inside one.
    const std::string wide = CMPrintableText(std::string(100, 'x') + std::string(100, '\0') + "固件固件", CMTextLines::One, 9);
    // Three characters from each end and three dots make 9. The NULs are dropped and take no room,
    // and each Chinese character counts as one though it fills three bytes.
    EXPECT_EQ(wide, "xxx...件固件");
    EXPECT_EQ(CMPrintableText("short", CMTextLines::One, 160), "short");
}

TEST(PrintableText, NamesTheCharactersItDrops) {
    for (const uint32_t cp : {0x00u, 0x1Bu, 0x7Fu, 0x80u, 0x9Fu, 0xADu, 0x061Cu, 0x200Eu, 0x202Eu, 0x2028u, 0x2029u,
                              0x2066u, 0xFEFFu, 0xE0001u, 0xE007Fu})
        EXPECT_TRUE(CMIsControlCharacter(cp)) << std::hex << cp;
    // Several are close neighbours of dropped characters: 0x7E comes before DEL, 0xA0 after 0x9F,
    // 0x2027 before 0x2028 and 0x202F after 0x202E. A range drawn one too wide fails here. 0xFFFD
    // must pass, as the filter itself writes it.
    for (const uint32_t cp : {0x20u, 0x41u, 0x7Eu, 0xA0u, 0xA9u, 0x4E00u, 0x2027u, 0x202Fu, 0xFFFDu, 0x1F600u})
        EXPECT_FALSE(CMIsControlCharacter(cp)) << std::hex << cp;
    EXPECT_FALSE(CMHoldsControlCharacters("guest"));
    EXPECT_FALSE(CMHoldsControlCharacters("用户"));
    EXPECT_TRUE(CMHoldsControlCharacters("gu\x1B[2Jest"));
    EXPECT_TRUE(CMHoldsControlCharacters("guest\xE2\x80\xAE"));
    // A tab counts as a control character here, although CMPrintableText turns it into a space or,
    // with Many, keeps it.
    EXPECT_TRUE(CMHoldsControlCharacters("a\tb"));
}

}  // namespace
