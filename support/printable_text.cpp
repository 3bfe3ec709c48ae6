/*
 * Turns UTF-8 into text fit to show: each code point is decoded, mapped by Shown to itself, a
 * substitute or nothing, and encoded again. The survivors wait as code points rather than bytes,
 * so maxChars counts code points and a cut cannot split a sequence. CMHoldsControlCharacters uses
 * the same classification, but it reports newlines and tabs even though CMPrintableText may keep
 * them.
 */
#include "support/printable_text.h"

#include "support/utf8.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

constexpr uint32_t kLineSeparator = 0x2028;
constexpr uint32_t kParagraphSeparator = 0x2029;
constexpr std::string_view kElision = "...";

struct Range {
    uint32_t first, last;
};

// General category Cf as of Unicode 15.1, in order.
constexpr Range kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool IsFormatCharacter(uint32_t cp) {
    const auto* end = std::end(kFormatCharacters);
    // Finds the first range that ends at or after cp, so the table must stay sorted and free of
    // overlaps. U+200C lands on 200B-200F and matches; U+2010 lands on 202A-202E, which begins
    // after it, and does not.
    const auto* r = std::lower_bound(std::begin(kFormatCharacters), end, cp,
                                     [](const Range& range, uint32_t v) { return range.last < v; });
    return r != end && r->first <= cp;
}

// What a code point becomes: itself, another one, or nothing (0).
uint32_t Shown(uint32_t cp, CMTextLines lines) {
    const bool many = lines == CMTextLines::Many;
    // Tested before the control check, which would drop newline and tab.
    if (cp == '\n' || cp == '\t') return many ? cp : ' ';
    if (cp == kLineSeparator || cp == kParagraphSeparator) return many ? '\n' : 0;
    return CMIsControlCharacter(cp) ? 0 : cp;
}

}  // namespace

bool CMIsControlCharacter(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == kLineSeparator || cp == kParagraphSeparator ||
           IsFormatCharacter(cp);
}

bool CMHoldsControlCharacters(std::string_view utf8) {
    for (size_t at = 0; at < utf8.size();)
        if (CMIsControlCharacter(CMNextCodePoint(utf8, &at))) return true;
    return false;
}

std::string CMPrintableText(std::string_view utf8, CMTextLines lines, size_t maxChars) {
    std::vector<uint32_t> kept;
    kept.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size();)
        if (const uint32_t cp = Shown(CMNextCodePoint(utf8, &at), lines)) kept.push_back(cp);
    std::string out;
    out.reserve(kept.size());
    if (maxChars == 0 || kept.size() <= maxChars) {
        for (uint32_t cp : kept) CMAppendUtf8(out, cp);
        return out;
    }
    // The beginning names what failed, the end why: both are kept whole as
    // far as they go, the middle (most often a long path) gives way.
    const size_t room = maxChars > kElision.size() ? maxChars - kElision.size() : 0;
    // An odd room favours the beginning: maxChars 10 leaves 7, split into head 4 and tail 3. As
    // kept is longer than maxChars here, the two parts cannot overlap.
    const size_t tail = room / 2, head = room - tail;
    for (size_t i = 0; i < head; ++i) CMAppendUtf8(out, kept[i]);
    out += kElision;
    for (size_t i = kept.size() - tail; i < kept.size(); ++i) CMAppendUtf8(out, kept[i]);
    return out;
}
