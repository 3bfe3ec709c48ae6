/*
 * Turns `key = value` text into a list of entries in file order, and writes single entries back
 * out. Parse cuts the text into lines and undoes the escapes; Load hands it a whole file through
 * LoadTextFile, which puts the path before any error. Repeated keys are all kept, so a caller that
 * needs a key to be unique asks Duplicate as well as Find, which stops at the first match.
 * DecodeText stands apart: it converts a text to UTF-16 and tells whether it was valid.
 */
#include "sim/server/manifest.h"

#include <fstream>
#include <sstream>

#include "cloud/ct_wire.h"

namespace srv {

namespace {

std::string_view Trim(std::string_view s) {
    // '\r' counts as space so that a file with CRLF line ends parses the same: "a = b\r" gives the
    // value "b".
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

bool Unescape(std::string_view in, std::string* out) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out->push_back(in[i]);
            continue;
        }
        // Steps onto the character after the backslash, and the loop's own ++i then passes it. So
        // in `\\n` the second backslash is used up and the n stays a plain letter. A backslash
        // that ends the value fails here.
        if (++i == in.size()) return false;
        if (in[i] == 'n')
            out->push_back('\n');
        else if (in[i] == '\\')
            out->push_back('\\');
        else
            return false;
    }
    return true;
}

}  // namespace

// Entries of an earlier call are dropped first. After a failure the entries before the bad line
// are still there.
bool Manifest::Parse(std::string_view text, std::string* error) {
    entries_.clear();
    int lineNo = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // The last line may have no '\n'. The text is then emptied by hand, because npos + 1 wraps
        // to 0 and would yield the same line forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNo;
        if (line.empty() || line.front() == '#') continue;
        const size_t eq = line.find('=');
        // Only the first '=' splits, so `a = b = c` gives the key "a" and the value "b = c".
        // Without any '=' the key stays empty and is refused below, like a line that starts with
        // '='. An empty value is accepted.
        const std::string_view key = eq == std::string_view::npos ? std::string_view() : Trim(line.substr(0, eq));
        ManifestEntry entry;
        if (key.empty() || !Unescape(Trim(line.substr(eq + 1)), &entry.value)) {
            *error = "line " + std::to_string(lineNo) + ": expected `key = value`";
            return false;
        }
        entry.key = key;
        entry.line = lineNo;
        entries_.push_back(std::move(entry));
    }
    return true;
}

bool LoadTextFile(const std::string& path, const std::function<bool(std::string_view, std::string*)>& parse,
                  std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    // For an empty file this sets the stream's fail bit, but str() still gives an empty text,
    // which is parsed like any other.
    text << in.rdbuf();
    if (!parse(text.str(), error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool Manifest::Load(const std::string& path, std::string* error) {
    return LoadTextFile(path, [this](std::string_view text, std::string* e) { return Parse(text, e); }, error);
}

// The pointer leads into entries_, so the next Parse or Load makes it invalid; the same holds for
// those from WithPrefix.
const ManifestEntry* Manifest::Find(std::string_view key) const {
    for (const auto& e : entries_)
        if (e.key == key) return &e;
    return nullptr;
}

std::vector<const ManifestEntry*> Manifest::WithPrefix(std::string_view prefix) const {
    std::vector<const ManifestEntry*> found;
    for (const auto& e : entries_)
        if (std::string_view(e.key).starts_with(prefix)) found.push_back(&e);
    return found;
}

// Goes by the order of `keys`, not of the file: when two of them repeat, the one listed first is
// named.
std::string Manifest::Duplicate(const std::vector<std::string_view>& keys) const {
    for (const auto key : keys) {
        int count = 0;
        for (const auto& e : entries_) count += e.key == key;
        if (count > 1) return std::string(key);
    }
    return {};
}

// Only the value is escaped; the key is written as given.
std::string ManifestLine(std::string_view key, std::string_view value) {
    std::string line(key);
    line += " = ";
    for (const char c : value) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\\')
            line += "\\\\";
        else
            line.push_back(c);
    }
    line.push_back('\n');
    return line;
}

// *out is written even when the result is false.
bool DecodeText(std::string_view utf8, std::u16string* out) {
    // The wire's decoder marks a bad sequence with U+FFFD, so a text is
    // valid exactly when it comes back unchanged.
    *out = ctwire::FromUtf8(utf8);
    return ctwire::ToUtf8(*out) == utf8;
}

}  // namespace srv
