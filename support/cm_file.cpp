#include "support/cm_file.h"

size_t CMCutLineStart(std::string_view last, bool fromStart) {
    if (last.empty() || last.back() == '\n') return std::string_view::npos;
    const size_t newline = last.rfind('\n');
    const size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    // Without a newline in the bytes read, the line begins before them
    // unless they are the whole file.
    if (newline == std::string_view::npos && !fromStart) return std::string_view::npos;
    if (last.size() - start > kMaxMendedBytes) return std::string_view::npos;
    return start;
}
