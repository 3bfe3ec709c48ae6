// The small text format of the service's files: a build's manifest and the
// catalogue's own list file. One entry per line, `key = value`; blank lines
// and lines starting with '#' are ignored; keys may repeat. In values,
// "\n" stands for a line break and "\\" for a backslash, so a description
// of several lines fits on one.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace srv {

struct ManifestEntry {
    std::string key;
    std::string value;
    int line = 0;  // 1-based, for error messages
};

class Manifest {
public:
    // Parses the text; false with *error ("line 3: ...") on a line that is
    // not `key = value` or a value with an unknown escape.
    bool Parse(std::string_view text, std::string* error);
    // Reads and parses a file; the error names the file.
    bool Load(const std::string& path, std::string* error);

    // The value of a key given once: nullptr when absent. A key given more
    // than once is reported by Duplicate().
    const ManifestEntry* Find(std::string_view key) const;
    // Every entry whose key starts with `prefix`, in file order.
    std::vector<const ManifestEntry*> WithPrefix(std::string_view prefix) const;
    // The first key (of those given) that occurs twice, or empty.
    std::string Duplicate(const std::vector<std::string_view>& keys) const;

    const std::vector<ManifestEntry>& Entries() const { return entries_; }

private:
    std::vector<ManifestEntry> entries_;
};

// Reads the file at `path` whole and parses its text with `parse`; false
// with *error naming the file ("PATH: cannot be read", "PATH: line 3: ...").
bool LoadTextFile(const std::string& path, const std::function<bool(std::string_view, std::string*)>& parse,
                  std::string* error);

// Writes one entry line with the value escaped (the inverse of Parse).
std::string ManifestLine(std::string_view key, std::string_view value);

// UTF-8 text of a file as the UTF-16 the wire carries; false when it is not
// valid UTF-8 (a file is refused rather than served with replacement marks).
bool DecodeText(std::string_view utf8, std::u16string* out);

}  // namespace srv
