/*
 * Checks how raw turbine blocks become numbered texts and how edited texts become block bytes,
 * with no device or thread involved. TakeBlocks and TakeStatus decode, GetText reads the decoded
 * values, and SetText limits an entry and stores it in the raw copy of its block with a changed
 * flag. Decoded values do not follow an edit until TakeBlocks runs again. Expected bytes depend on
 * the fixture's starting values.
 */
#include "device/device_turbine_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A parameter block with its signature and every byte distinct enough to
// show which one a parameter comes from.
struct Blocks {
    // Bytes 0 and 1 are the signature, and 162 in byte 17 announces the extension in bytes 18 to
    // 21. Tests break one of these to force defaults.
    Blocks() {
        const uint8_t p[] = {1, 17, 50, 35, 7, 10, 20, 30, 3, 4, 5, 6, 2, 45, 120, 77, 0x2B, 162, 21, 130, 0x35, 0x81};
        std::memcpy(param, p, sizeof p);
        settings[4] = 17;
        settings[5] = 255;
        // Nine bytes: the leading 0x09, which is not part of the name, seven characters and the
        // literal's terminator.
        std::memcpy(name, "\x09Turbo-7", 9);
    }
    uint8_t param[32] = {};
    uint8_t settings[6] = {};
    uint8_t name[32] = {};
};

// The '#' fill keeps a call that wrote nothing from passing for one that gave an empty text.
std::u16string Text(const CTurbineParams& params, int n, int* result = nullptr) {
    char16_t text[CTurbineParams::kTextUnits];
    std::fill(std::begin(text), std::end(text), u'#');
    const int r = params.GetText(n, text, nullptr);
    if (result) *result = r;
    return std::u16string(text);
}

// Examples of the scales: byte 2 is 50 and shows as 500, byte 5 is 10 and shows as 2000, and the
// low nibble 11 of byte 16 shows as 55. Numbers 24 and 25 come from the status record, which is
// not supplied here, so they read 0.
TEST(TurbineParamsTest, DecodedTexts) {
    Blocks b;
    CTurbineParams params;
    ASSERT_TRUE(params.TakeBlocks(b.param, b.settings, b.name));
    struct Row {
        int n;
        const char16_t* text;
    };
    const Row rows[] = {
        {0, u"Turbo-7"}, {1, u"500"},    {2, u"3.50"},  {3, u"0.70"},  {4, u"4"},     {5, u"1"},
        {7, u"2000"},    {8, u"4000"},   {9, u"6000"},  {10, u"3000"}, {11, u"4000"}, {12, u"5000"},
        {13, u"6000"},   {14, u"0"},     {15, u"0.20"}, {16, u"4.50"}, {17, u"12.00"}, {18, u"77"},
        {19, u"55"},     {20, u"3.4"},   {21, u"51.0"}, {22, u"42"},   {23, u"130"},  {24, u"0"},
        {25, u"0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.n);
        int result = -1;
        EXPECT_EQ(Text(params, r.n, &result), r.text);
        EXPECT_EQ(result, 1);
    }
}

TEST(TurbineParamsTest, GapsAndUnknownNumbersGiveEmptyText) {
    CTurbineParams params;
    for (int n : {6, 26, 100, -1}) {
        SCOPED_TRACE(n);
        int result = -1;
        EXPECT_EQ(Text(params, n, &result), u"");
        EXPECT_EQ(result, 0);
    }
}

TEST(TurbineParamsTest, ChoicesGoToTheNumber) {
    Blocks b;
    CTurbineParams params;
    ASSERT_TRUE(params.TakeBlocks(b.param, b.settings, b.name));
    int32_t number = -1;
    EXPECT_EQ(params.GetText(4, nullptr, &number), 1);
    EXPECT_EQ(number, 4);
    EXPECT_EQ(params.GetText(5, nullptr, &number), 1);
    EXPECT_EQ(number, 1);
    // Other parameters clear the number.
    EXPECT_EQ(params.GetText(1, nullptr, &number), 1);
    EXPECT_EQ(number, 0);
}

// Limits and defaults are written back to the block, as when 200 in byte 19 becomes 150. The
// doubling of byte 18 affects the text alone: 200 * 2 = 400, modulo 256 is 144, and 200 stays
// stored.
TEST(TurbineParamsTest, ByteRulesOfTheBlock) {
    struct Case {
        const char* what;
        size_t index;
        uint8_t value;
        int n;
        const char16_t* text;
        uint8_t stored;  // the byte after decoding
    };
    const Case cases[] = {
        {"byte 19 above 150", 19, 200, 23, u"150", 150},
        {"byte 19 below 50", 19, 10, 23, u"50", 50},
        {"byte 20 choice unset", 20, 0x30, 4, u"7", 0x38},
        {"byte 20 choice 4", 20, 0x35, 4, u"4", 0x35},
        {"byte 18 doubled modulo 256", 18, 200, 22, u"144", 200},
        {"byte 16 low nibble", 16, 0xFC, 19, u"60", 0xFC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Blocks b;
        b.param[c.index] = c.value;
        CTurbineParams params;
        ASSERT_TRUE(params.TakeBlocks(b.param, b.settings, b.name));
        EXPECT_EQ(Text(params, c.n), c.text);
        EXPECT_EQ(params.paramBlock[c.index], c.stored);
    }
}

// Without 162 in byte 17, bytes 17 to 21 are replaced as a group although the block is still
// accepted. The defaults decode as usual: 13 * 2 = 26, and the choice is the low nibble less one,
// 8 - 1 = 7.
TEST(TurbineParamsTest, MissingExtensionTakesItsDefaults) {
    Blocks b;
    b.param[17] = 0;
    CTurbineParams params;
    ASSERT_TRUE(params.TakeBlocks(b.param, b.settings, b.name));
    EXPECT_EQ(Text(params, 22), u"26");
    EXPECT_EQ(Text(params, 23), u"100");
    EXPECT_EQ(Text(params, 4), u"7");
    EXPECT_EQ(Text(params, 5), u"0");
    EXPECT_EQ(std::vector<uint8_t>(params.paramBlock + 17, params.paramBlock + 22),
              (std::vector<uint8_t>{162, 13, 100, 8, 0}));
}

TEST(TurbineParamsTest, BlockWithoutSignatureGetsTheDefaults) {
    Blocks b;
    b.param[1] = 18;
    // Lies beyond the defaulted bytes, to show that the rest of the block is left alone.
    b.param[25] = 0xEE;
    CTurbineParams params;
    EXPECT_FALSE(params.TakeBlocks(b.param, b.settings, b.name));
    const uint8_t defaults[] = {1, 17, 90, 55, 60, 25, 15, 35, 25, 30, 38, 120, 4, 25, 20, 20, 136, 162, 13, 100, 8};
    EXPECT_EQ(std::vector<uint8_t>(params.paramBlock, params.paramBlock + 21),
              std::vector<uint8_t>(std::begin(defaults), std::end(defaults)));
    EXPECT_EQ(params.paramBlock[21], 0x81);
    EXPECT_EQ(params.paramBlock[25], 0xEE);
    // The name and the settings are taken all the same; the block's values
    // are not decoded.
    EXPECT_EQ(Text(params, 0), u"Turbo-7");
    EXPECT_EQ(Text(params, 20), u"3.4");
    // Neither the fixture's 500 nor the 900 that the default byte 90 would give.
    EXPECT_EQ(Text(params, 1), u"0");
}

TEST(TurbineParamsTest, NameOfThirtyOneCharactersHasNoTerminatorInTheBlock) {
    Blocks b;
    // Bytes 1 to 31 are all used. The last holds 'a' + 31 % 26 = 'f', so reading has to stop at
    // the block's end, not at a zero.
    for (int i = 1; i < 32; ++i) b.name[i] = static_cast<uint8_t>('a' + i % 26);
    CTurbineParams params;
    params.TakeBlocks(b.param, b.settings, b.name);
    const std::u16string name = Text(params, 0);
    ASSERT_EQ(name.size(), 31u);
    EXPECT_EQ(name[0], u'b');
    EXPECT_EQ(name[30], u'f');
}

// Bytes 14 to 16 count seconds, low byte first, shown as whole minutes: 0x0E10 is 3600, so 60,
// while 0x3B is 59 and gives 0. Number 25 has 12 bits: 0x34 and the low nibble of 0xF2 make 0x234
// = 564.
TEST(TurbineParamsTest, StatusRecord) {
    struct Case {
        uint8_t s14, s15, s16, s17, s18;
        const char16_t* minutes;
        const char16_t* value25;
    };
    const Case cases[] = {
        {0x10, 0x0E, 0x00, 0, 0, u"60", u"0"},
        {0x3B, 0x00, 0x00, 0x34, 0xF2, u"0", u"564"},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, u"279620", u"4095"},
    };
    for (const Case& c : cases) {
        uint8_t s[19] = {};
        s[14] = c.s14;
        s[15] = c.s15;
        s[16] = c.s16;
        s[17] = c.s17;
        s[18] = c.s18;
        CTurbineParams params;
        params.TakeStatus(s);
        EXPECT_EQ(Text(params, 24), c.minutes);
        EXPECT_EQ(Text(params, 25), c.value25);
    }
}

// An entry is brought within its limits, divided by the parameter's step and truncated. For number
// 1, 399 is raised to 400 and stores 40, while 655 stores 65. Text that is no number counts as 0
// and takes the lower limit.
TEST(TurbineParamsTest, SetTextLimitsAndStores) {
    struct Case {
        int n;
        const char16_t* text;
        size_t index;  // into the parameter block, or 32 + index into the settings block
        uint8_t stored;
    };
    // Shared bytes keep their other bits: 47 for number 19 puts 47 / 5 = 9 into the low nibble of
    // 0x2B, giving 0x29. Number 4 stores the choice plus one, so 3 becomes 0x34.
    const Case cases[] = {
        {1, u"399", 2, 40},
        {1, u"1001", 2, 100},
        {1, u"655", 2, 65},
        {1, u"-5", 2, 100},  // negative entries take the upper limit
        {2, u"0.3", 3, 4},
        {2, u"12.5", 3, 120},
        {3, u"1.7", 4, 17},
        {4, u"3", 20, 0x34},
        {4, u"99", 20, 0x3F},
        {4, u"-1", 20, 0x3F},
        {5, u"0", 21, 0x80},
        {5, u"7", 21, 0x81},
        {7, u"-5", 5, 250},
        {7, u"999", 5, 5},
        {8, u"12345", 6, 61},
        {10, u"250000", 8, 250},
        {13, u"1", 11, 2},
        {15, u"0.7", 12, 7},  // 0.00001 keeps it from truncating to 6
        {15, u"2", 12, 8},
        {15, u"0", 12, 1},
        {16, u"abc", 13, 1},
        {17, u" 11.9", 14, 119},
        {18, u"251", 15, 250},
        {18, u"1", 15, 2},
        {19, u"47", 16, 0x29},
        {19, u"5", 16, 0x22},
        {20, u"3.4", 32 + 4, 17},
        {21, u"60", 32 + 5, 255},
        {22, u"9", 18, 4},
        {22, u"1", 18, 2},
        {22, u"-4", 18, 250},
        {22, u"1000", 18, 250},
        {23, u"49", 19, 50},
        {23, u"151", 19, 150},
        {23, u"99999999999", 19, 150},
        {23, u"120.9", 19, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        Blocks b;
        CTurbineParams params;
        ASSERT_TRUE(params.TakeBlocks(b.param, b.settings, b.name));
        ASSERT_EQ(params.SetText(c.n, c.text), 1);
        // The flags are checked crosswise because an edit must mark its own block and no other.
        if (c.index >= 32) {
            EXPECT_EQ(params.settingsBlock[c.index - 32], c.stored);
            EXPECT_TRUE(params.settingsChanged);
            EXPECT_FALSE(params.paramChanged);
        } else {
            EXPECT_EQ(params.paramBlock[c.index], c.stored);
            EXPECT_TRUE(params.paramChanged);
            EXPECT_FALSE(params.settingsChanged);
        }
        EXPECT_FALSE(params.nameChanged);
    }
}

// Numbers 14, 24 and 25 can be read but not set; the others in the list have no parameter.
TEST(TurbineParamsTest, SetTextRefusalsChangeNothing) {
    Blocks b;
    CTurbineParams params;
    ASSERT_TRUE(params.TakeBlocks(b.param, b.settings, b.name));
    const CTurbineParams before = params;
    for (int n : {6, 14, 24, 25, 26, -1}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(params.SetText(n, u"5"), 0);
    }
    EXPECT_EQ(params.SetText(1, nullptr), 0);
    EXPECT_EQ(std::memcmp(params.paramBlock, before.paramBlock, 32), 0);
    EXPECT_FALSE(params.paramChanged || params.settingsChanged || params.nameChanged);
}

TEST(TurbineParamsTest, SetNameAndDecodedValuesWaitForTheNextRead) {
    Blocks b;
    CTurbineParams params;
    ASSERT_TRUE(params.TakeBlocks(b.param, b.settings, b.name));
    // U+0143 keeps its low byte 0x43 in byte 3, since the name starts at byte 1. The character at
    // index 30, '3', fills byte 31.
    ASSERT_EQ(params.SetText(0, u"Ab\u0143cdefghijklmnopqrstuvwxyz0123456789"), 1);
    EXPECT_TRUE(params.nameChanged);
    // Low byte of each code unit, at most 31 characters, no terminator
    // when all are used.
    EXPECT_EQ(params.nameBlock[0], 0x09);
    EXPECT_EQ(params.nameBlock[3], 0x43);
    EXPECT_EQ(params.nameBlock[31], '3');
    ASSERT_EQ(params.SetText(1, u"900"), 1);
    // The decoded values show the device's block until it is read again.
    EXPECT_EQ(Text(params, 0), u"Turbo-7");
    EXPECT_EQ(Text(params, 1), u"500");
    // What the device would return once the changed blocks were written.
    Blocks written;
    std::memcpy(written.param, params.paramBlock, 32);
    std::memcpy(written.name, params.nameBlock, 32);
    params.TakeBlocks(written.param, written.settings, written.name);
    EXPECT_EQ(Text(params, 1), u"900");
    EXPECT_FALSE(params.paramChanged || params.nameChanged);

    // A shorter name needs a terminator, or the rest of the longer name stored before would still
    // follow it.
    ASSERT_EQ(params.SetText(0, u"x"), 1);
    EXPECT_EQ(params.nameBlock[1], 'x');
    EXPECT_EQ(params.nameBlock[2], 0);
}

}  // namespace
