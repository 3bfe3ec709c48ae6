#include "app/firmware_rows.h"

#include <cctype>
#include <cstdio>

#include "cloud/ct_wire.h"
#include "support/printable_text.h"

std::string VersionColumnText(int major, int minor, int patch, bool debug) {
    // Three ints of up to 11 characters, two dots, "(Debug)" and the NUL need at most 43 bytes.
    char text[48];
    std::snprintf(text, sizeof text, "%2d.%02d.%02d%s", major, minor, patch, debug ? "(Debug)" : "");
    return text;
}

FirmwareRow MakeFirmwareRow(uint32_t id, int major, int minor, int patch, bool debug, std::string date,
                            uint32_t firmwareSize, uint32_t resourceSize) {
    FirmwareRow row;
    row.id = id;
    row.major = major;
    row.minor = minor;
    row.patch = patch;
    row.debug = debug;
    row.date = std::move(date);
    row.firmwareSize = firmwareSize;
    row.resourceSize = resourceSize;
    row.columns[0] = VersionColumnText(major, minor, patch, debug);
    // Taken from row.date because `date` has already been moved from.
    row.columns[1] = row.date;
    row.columns[2] = std::to_string(firmwareSize);
    row.columns[3] = std::to_string(resourceSize);
    return row;
}

namespace {

// One decimal part 0..255 of at most three digits.
bool ReadPart(std::string_view& text, int* out) {
    size_t n = 0;
    int value = 0;
    // Reading stops after a fourth digit, so value cannot pass 9999 or overflow on long input, and
    // the count then refuses it. "007" reads as 7, but "0255" is refused for its length.
    while (n < text.size() && n < 4 && std::isdigit(static_cast<unsigned char>(text[n]))) {
        value = value * 10 + (text[n] - '0');
        ++n;
    }
    if (n == 0 || n > 3 || value > 255) return false;
    *out = value;
    text.remove_prefix(n);
    return true;
}

bool ReadDot(std::string_view& text) {
    if (text.empty() || text.front() != '.') return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

bool ParseVersion(std::string_view text, ParsedVersion* out) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // Filled locally so that *out stays unchanged when a later part fails. From "1.02.03(Debug)"
    // the chain below takes 1, 2 and 3 and leaves "(Debug)".
    ParsedVersion v;
    if (!ReadPart(text, &v.major) || !ReadDot(text) || !ReadPart(text, &v.minor) || !ReadDot(text) ||
        !ReadPart(text, &v.patch))
        return false;
    constexpr std::string_view kDebug = "(Debug)";
    if (text == kDebug) {
        v.debug = true;
        text = {};
    }
    // Anything left over refuses the text, such as a trailing space or "(debug)" in lower case.
    if (!text.empty()) return false;
    *out = v;
    return true;
}

namespace {

// The text up to its NUL, at most maxUnits code units.
std::u16string_view BoundedText(const char16_t* text, size_t maxUnits) {
    if (!text) return {};
    size_t n = 0;
    while (n < maxUnits && text[n]) ++n;
    return {text, n};
}

}  // namespace

std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits) { return ctwire::ToUtf8(BoundedText(text, maxUnits)); }

std::string PrintableServiceText(const char16_t* text, size_t maxUnits, ServiceTextLines lines) {
    return CMPrintableText(Utf16ToUtf8(text, maxUnits),
                           lines == ServiceTextLines::Many ? CMTextLines::Many : CMTextLines::One);
}
