#include "app/text_width.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

struct Range {
    uint32_t first, last;
};

// The wide (W) and full-width (F) blocks of Unicode's East Asian Width
// property that the tool's texts and a service's dates and descriptions can
// hold. A short table rather than the C library's wcwidth: that one answers
// only under a UTF-8 locale and is missing on Windows.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   // Hangul Jamo initials
    {0x2E80, 0x303E},   // CJK radicals, symbols and punctuation (the ideographic comma and full stop)
    {0x3041, 0x33FF},   // kana, Bopomofo, Hangul compatibility Jamo, CJK compatibility
    {0x3400, 0x4DBF},   // CJK extension A
    {0x4E00, 0x9FFF},   // CJK unified ideographs
    {0xA000, 0xA4CF},   // Yi
    {0xAC00, 0xD7A3},   // Hangul syllables
    {0xF900, 0xFAFF},   // CJK compatibility ideographs
    {0xFE30, 0xFE4F},   // CJK compatibility forms
    {0xFF00, 0xFF60},   // full-width forms (the full-width colon and parentheses)
    {0xFFE0, 0xFFE6},   // full-width signs
    {0x1F300, 0x1F64F}, // pictographs and emoticons
    {0x1F900, 0x1F9FF}, // supplemental pictographs
    {0x20000, 0x3FFFD}, // CJK extensions B and beyond
};

// Combining marks and zero-width characters: they add to the character
// before them.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

bool In(const Range* begin, const Range* end, uint32_t cp) {
    for (const Range* r = begin; r != end; ++r)
        if (cp >= r->first && cp <= r->last) return true;
    return false;
}

// The next code point of the text; a byte that starts no valid sequence
// counts as one character of its own (shown as one replacement mark).
uint32_t Next(std::string_view text, size_t* at) {
    const auto lead = static_cast<unsigned char>(text[*at]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || *at + length > text.size()) {
        ++*at;
        return 0xFFFD;
    }
    uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[*at + i]);
        if ((c & 0xC0) != 0x80) {
            ++*at;
            return 0xFFFD;
        }
        cp = cp << 6 | (c & 0x3F);
    }
    *at += length;
    return cp;
}

}  // namespace

size_t DisplayWidth(std::string_view utf8) {
    size_t width = 0;
    for (size_t at = 0; at < utf8.size();) {
        const uint32_t cp = Next(utf8, &at);
        if (cp < 0x20 || In(std::begin(kZero), std::end(kZero), cp)) continue;
        width += In(std::begin(kWide), std::end(kWide), cp) ? 2 : 1;
    }
    return width;
}

std::string PadToWidth(std::string_view text, size_t width) {
    std::string out(text);
    const size_t have = DisplayWidth(text);
    if (have < width) out.append(width - have, ' ');
    return out;
}

std::string TableText(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
        }
    std::string out;
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c)
            out += c + 1 < row.size() ? PadToWidth(row[c], widths[c] + 2) : row[c];
        out += "\n";
    }
    return out;
}
