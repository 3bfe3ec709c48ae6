/*
 * Decodes and encodes UTF-8 one code point at a time. A decoding step moves the position by at
 * least one byte, so a loop to the end of the text finishes on broken input too. The position
 * passed in must lie inside the text, as the lead byte is read unchecked.
 */
#include "support/utf8.h"

uint32_t CMNextCodePoint(std::string_view text, size_t* at) {
    constexpr uint32_t kReplacement = 0xFFFD;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(*at);
    if (lead < 0x80) {
        ++*at;
        return lead;
    }
    size_t length = 0;
    // least is the smallest value that needs the chosen length: C0 AF would give 0x2F, below 0x80,
    // and is refused.
    uint32_t cp = 0, least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1Fu, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0Fu, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07u, least = 0x10000;
    }
    // Length 0 marks a byte that cannot lead; the size test keeps the loop from reading past the
    // end.
    bool valid = length != 0 && *at + length <= text.size();
    for (size_t i = 1; valid && i < length; ++i) {
        const unsigned char next = byte(*at + i);
        valid = (next & 0xC0) == 0x80;
        cp = (cp << 6) | (next & 0x3Fu);
    }
    valid = valid && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    *at += valid ? length : 1;
    return valid ? cp : kReplacement;
}

void CMAppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // For example, U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}
