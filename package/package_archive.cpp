/*
 * Turns a raw member name into message text byte by byte, so a two-byte UTF-8 letter shows as two
 * question marks.
 */
#include "package/package_archive.h"

std::string PrintableMemberName(const char* name) {
    constexpr size_t kMaxShown = 64;
    if (!name) return "?";
    std::string out;
    for (const char* p = name; *p && out.size() < kMaxShown; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return out;
}
