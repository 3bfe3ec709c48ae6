/*
 * Writes the texts TakeDue returns to standard error, one per line, then flushes.
 */
#include "app/cli/link_access.h"

#include <cstdio>

void LinkAccessHints::Report(const CDeviceBase& links, bool chinese) {
    for (const std::string& text : hints_.TakeDue(links, chinese)) std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}
