// The version stamp of a simulated controller's firmware image. A real
// controller's new application reports its own version once it runs; the
// simulated one has no application to run, so it takes the version from a
// stamp in the image it was written: the text "devsim-version=A.B.C"
// followed by a NUL, within the first kVersionStampSearch bytes. The demo
// catalogue's generator puts one into every firmware image it writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace devsim {

inline constexpr std::string_view kVersionStampKey = "devsim-version=";
// Only the head of an image is searched: the stamp sits near its start.
inline constexpr size_t kVersionStampSearch = 256;

// The stamp for version major.minor.patch, with its terminating NUL.
inline std::string VersionStamp(const std::string& version) {
    std::string stamp(kVersionStampKey);
    stamp += version;
    stamp.push_back('\0');
    return stamp;
}

// The version of the first stamp in the head of `image`; false when there
// is none or it does not read A.B.C with A at most 30 (the five bits the
// identity reply has for it) and B, C at most 255.
bool FindVersionStamp(const uint8_t* image, size_t length, uint8_t version[3]);

}  // namespace devsim
