// Command-line options of tarvel-devsim. The core and every plug-in module
// declare theirs on one OptionSet before the command line is parsed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

class OptionSet {
public:
    // Sets the option from its value; false with *error filled when the value is bad.
    using Setter = std::function<bool(const std::string& value, std::string* error)>;

    // --name VALUE or --name=VALUE.
    void AddValue(const std::string& name, const std::string& valueName, const std::string& help, Setter set);
    // --name, no value.
    void AddFlag(const std::string& name, const std::string& help, std::function<void()> set);

    // Parses argv[1..argc). false with *error naming the option on an
    // unknown option, a missing value or a value its setter refused.
    bool Parse(int argc, const char* const* argv, std::string* error) const;
    std::string Usage(const std::string& program) const;

private:
    struct Option {
        std::string name;
        std::string valueName;  // empty: a flag
        std::string help;
        Setter set;
        std::function<void()> flag;
    };
    const Option* Find(const std::string& name) const;

    std::vector<Option> options_;
};

// The upper bounds of the options that take a count (what fits in 32 bits)
// or a time in milliseconds (an hour).
constexpr uint64_t kMaxCount = 0xFFFFFFFFu;
constexpr uint64_t kMaxMs = 3600000;

// Setters for the usual kinds of value.
// A decimal or 0x-prefixed number in [min, max].
bool ParseUnsigned(const std::string& text, uint64_t min, uint64_t max, uint64_t* out);
template <typename T>
OptionSet::Setter SetUnsigned(T* target, uint64_t min, uint64_t max) {
    return [=](const std::string& v, std::string* error) {
        uint64_t n = 0;
        if (!ParseUnsigned(v, min, max, &n)) {
            *error = "expected a number from " + std::to_string(min) + " to " + std::to_string(max);
            return false;
        }
        *target = static_cast<T>(n);
        return true;
    };
}
OptionSet::Setter SetText(std::string* target);
// An application version "A.B.C": A up to 30 (the boot-loader mark
// shares its bits), B and C up to 255.
OptionSet::Setter SetAppVersion(std::optional<std::array<uint8_t, 3>>* target);
// Dotted version "A.B.C" (or "A.B" when parts is 2), each part in [0, max[i]].
bool ParseVersion(const std::string& text, size_t parts, const uint32_t* max, uint32_t* out);
// Hexadecimal bytes, optionally separated by ':', '-' or spaces; exactly n bytes.
bool ParseHexBytes(const std::string& text, size_t n, uint8_t* out);
// Exactly N bytes in hexadecimal (an identifier), into an optional.
template <size_t N>
OptionSet::Setter SetHexBytes(std::optional<std::array<uint8_t, N>>* target) {
    return [target](const std::string& v, std::string* error) {
        std::array<uint8_t, N> bytes{};
        if (!ParseHexBytes(v, N, bytes.data())) {
            *error = "expected " + std::to_string(2 * N) + " hexadecimal digits";
            return false;
        }
        *target = bytes;
        return true;
    };
}

}  // namespace devsim
