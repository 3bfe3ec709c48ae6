// What the window reads from the cloud client's records: the service's
// texts only as printable text.
#include "app/cloud_access.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/firmware_rows.h"

namespace {

TEST(ServiceText, OnlyPrintableTextReachesTheScreen) {
    using L = ServiceTextLines;
    const char16_t lone[] = {u'a', 0xDC00, u'b', 0};
    struct Case {
        const char* name;
        std::u16string text;
        L lines;
        std::string shown;
    };
    const Case cases[] = {
        {"plain", u"2026-03-14", L::One, "2026-03-14"},
        {"Chinese and beyond the BMP", u"固件 \U0001F600", L::Many, "固件 \xF0\x9F\x98\x80"},
        {"clear screen and retitle", u"\x1B[2J\x1B]0;owned\x07ok", L::Many, "[2J]0;ownedok"},
        {"carriage return over the line", u"1.0\r0 success", L::One, "1.00 success"},
        {"backspace, DEL and C1 CSI", u"a\bb\x7F" u"c\x9B" u"31md", L::Many, "abc31md"},
        {"newline and tab kept in a description", u"line 1\n\tline 2", L::Many, "line 1\n\tline 2"},
        {"newline and tab in a one-line field", u"2026\n0 success\t!", L::One, "2026 0 success !"},
        {"lone surrogate", lone, L::One, "a\xEF\xBF\xBD" "b"},
        {"right-to-left override in a date", u"2026-\u202E10-30", L::One, "2026-10-30"},
        {"line separator in a date", u"2026\u2028" u"0 success", L::One, "20260 success"},
        {"line separator in a description", u"a\u2028" u"b\u200Fc", L::Many, "a\nbc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PrintableServiceText(c.text.c_str(), c.text.size(), c.lines), c.shown) << c.name;
}

TEST(CloudAccess, DatesAndDescriptionsComeOutPrintable) {
    CTClient client;
    CloudAccess cloud(client);
    {
        CMLockGuard hold(client.firmwareList.lock);
        auto* node = new CTResponseFirmwareNode;
        node->major = 1;
        const char16_t date[] = u"\x1B[2J2026\n-01";
        // Copies 13 units, the closing zero among them, so the text in createDate ends where the
        // literal does.
        std::memcpy(node->createDate, date, sizeof date);
        client.firmwareList.AddTail(node);
    }
    {
        CMLockGuard hold(client.firmwareText.lock);
        client.firmwareText.firmwareText = u"\x1B]0;title\x07New\r\nmap";
    }
    const auto rows = cloud.CopyCatalogue();
    ASSERT_EQ(rows.size(), 1u);
    // ESC is dropped and the newline becomes a space, as the date is a one-line field.
    EXPECT_EQ(rows[0].date, "[2J2026 -01");
    EXPECT_EQ(rows[0].columns[1], "[2J2026 -01");
    // The description keeps its newline but loses the carriage return, so "\r\n" comes out as
    // "\n".
    EXPECT_EQ(cloud.FirmwareText(), "]0;titleNew\nmap");
}

}  // namespace
