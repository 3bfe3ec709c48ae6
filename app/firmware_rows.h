// The texts of a firmware list row, and reading a version back from the
// text a user types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/window_ops.h"

// "%2d.%02d.%02d" with "(Debug)" right behind for a debug build: 1.2.3 reads
// " 1.02.03", 10.0.5 reads "10.00.05".
std::string VersionColumnText(int major, int minor, int patch, bool debug);

// A row with its four column texts filled from the values.
FirmwareRow MakeFirmwareRow(uint32_t id, int major, int minor, int patch, bool debug, std::string date,
                            uint32_t firmwareSize, uint32_t resourceSize);

struct ParsedVersion {
    int major = 0, minor = 0, patch = 0;
    // The text ended in "(Debug)": only a debug build matches.
    bool debug = false;
};

// Reads "1.2.3", "1.02.03" or " 1.02.03(Debug)" (each part 0..255).
bool ParseVersion(std::string_view text, ParsedVersion* out);

// UTF-8 of a NUL-terminated UTF-16 text (at most maxUnits code units);
// unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits = SIZE_MAX);

// Text from the firmware service (dates, descriptions) as the terminal and
// the window may show it (support/printable_text.h): control and format
// characters dropped, unpaired surrogates as U+FFFD; a one-line field turns
// newlines and tabs into spaces.
enum class ServiceTextLines { One, Many };
std::string PrintableServiceText(const char16_t* text, size_t maxUnits, ServiceTextLines lines);
