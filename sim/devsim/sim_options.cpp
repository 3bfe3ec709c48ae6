#include "sim/devsim/sim_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace devsim {

void OptionSet::AddValue(const std::string& name, const std::string& valueName, const std::string& help, Setter set) {
    // An option has either set or flag filled, and Parse() tells the two kinds apart by whether
    // flag is empty.
    options_.push_back({name, valueName.empty() ? "VALUE" : valueName, help, std::move(set), nullptr});
}

void OptionSet::AddFlag(const std::string& name, const std::string& help, std::function<void()> set) {
    options_.push_back({name, "", help, nullptr, std::move(set)});
}

const OptionSet::Option* OptionSet::Find(const std::string& name) const {
    for (const Option& o : options_)
        if (o.name == name) return &o;
    return nullptr;
}

bool OptionSet::Parse(int argc, const char* const* argv, std::string* error) const {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            *error = "unexpected argument '" + arg + "'";
            return false;
        }
        std::string name = arg.substr(2);
        std::string value;
        bool hasValue = false;
        // Splits at the first '=', so --name=a=b gives the value a=b, and --name= gives an empty
        // value rather than a missing one.
        if (const size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        const Option* o = Find(name);
        if (!o) {
            *error = "unknown option --" + name;
            return false;
        }
        if (o->flag) {
            if (hasValue) {
                *error = "--" + name + " takes no value";
                return false;
            }
            o->flag();
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                *error = "--" + name + " needs a value (" + o->valueName + ")";
                return false;
            }
            // The next argument is taken as it stands, even if it begins with "--".
            value = argv[++i];
        }
        std::string why;
        if (!o->set(value, &why)) {
            *error = "--" + name + " " + value + ": " + why;
            return false;
        }
    }
    return true;
}

std::string OptionSet::Usage(const std::string& program) const {
    std::ostringstream s;
    s << "usage: " << program << " [options]\n";
    for (const Option& o : options_) {
        std::string left = "  --" + o.name + (o.flag ? "" : " " + o.valueName);
        if (left.size() < 28) left.resize(28, ' ');
        s << left << " " << o.help << "\n";
    }
    return s.str();
}

bool ParseUnsigned(const std::string& text, uint64_t min, uint64_t max, uint64_t* out) {
    // strtoull would accept leading spaces and a sign, and would turn -1 into a huge number;
    // requiring a digit first rules that out.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    *out = v;
    return true;
}

OptionSet::Setter SetText(std::string* target) {
    return [=](const std::string& v, std::string*) {
        *target = v;
        return true;
    };
}

bool ParseVersion(const std::string& text, size_t parts, const uint32_t* max, uint32_t* out) {
    size_t pos = 0;
    for (size_t i = 0; i < parts; ++i) {
        const size_t dot = text.find('.', pos);
        const bool last = i + 1 == parts;
        if (last != (dot == std::string::npos)) return false;
        const std::string part = text.substr(pos, last ? std::string::npos : dot - pos);
        // Five digits at most keeps std::stoul from throwing on overflow.
        if (part.empty() || part.size() > 5) return false;
        for (char c : part)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        const unsigned long v = std::stoul(part, nullptr, 10);
        if (v > max[i]) return false;
        // Parts are stored as they pass, so out may be partly written when a later one fails.
        out[i] = static_cast<uint32_t>(v);
        pos = dot + 1;
    }
    return true;
}

bool ParseHexBytes(const std::string& text, size_t n, uint8_t* out) {
    std::string digits;
    for (char c : text) {
        if (c == ':' || c == '-' || c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits.push_back(c);
    }
    // Separators are skipped wherever they stand, so only the digit count matters: 54:56-4C and
    // 54564C both give three bytes. Nothing is written to out before this check.
    if (digits.size() != 2 * n) return false;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    return true;
}

OptionSet::Setter SetAppVersion(std::optional<std::array<uint8_t, 3>>* target) {
    return [target](const std::string& v, std::string* error) {
        // Major 31 in the identity reply is the boot-loader mark.
        const uint32_t max[3] = {30, 255, 255};
        uint32_t part[3];
        if (!ParseVersion(v, 3, max, part)) {
            *error = "expected A.B.C with A 0..30 and B, C 0..255";
            return false;
        }
        *target = std::array<uint8_t, 3>{static_cast<uint8_t>(part[0]), static_cast<uint8_t>(part[1]),
                                         static_cast<uint8_t>(part[2])};
        return true;
    };
}

}  // namespace devsim
