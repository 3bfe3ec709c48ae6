/*
 * Looks for the stamp key in the head of an image, cuts out the text up to the next NUL and parses
 * it into three version bytes, which are written only on success.
 */
#include "sim/devsim/version_stamp.h"

#include <algorithm>

#include "sim/devsim/sim_controller.h"
#include "sim/devsim/sim_options.h"

namespace devsim {

bool FindVersionStamp(const uint8_t* image, size_t length, uint8_t version[3]) {
    const std::string_view head(reinterpret_cast<const char*>(image), std::min(length, kVersionStampSearch));
    const size_t at = head.find(kVersionStampKey);
    if (at == std::string_view::npos) return false;
    const size_t from = at + kVersionStampKey.size();
    // The NUL must also lie in the searched head, so a stamp that runs past byte 256 is not
    // accepted.
    const size_t end = head.find('\0', from);
    if (end == std::string_view::npos) return false;
    const uint32_t max[3] = {kBootLoaderMark - 1, 255, 255};
    uint32_t parts[3];
    if (!ParseVersion(std::string(head.substr(from, end - from)), 3, max, parts)) return false;
    for (int i = 0; i < 3; ++i) version[i] = static_cast<uint8_t>(parts[i]);
    return true;
}

}  // namespace devsim
