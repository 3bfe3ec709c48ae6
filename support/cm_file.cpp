#include "support/cm_file.h"

CMCutLine CMFindCutLine(uint64_t size, const std::function<bool(uint64_t, char*, size_t)>& readAt) {
    CMCutLine c;
    char last = '\n';
    if (size == 0 || !readAt(size - 1, &last, 1) || last == '\n') return c;
    c.cut = true;
    // One byte more than a mendable line: its newline, if it is one.
    const uint64_t from = size > kMaxMendedBytes + 1 ? size - (kMaxMendedBytes + 1) : 0;
    std::string tail(static_cast<size_t>(size - from), '\0');
    if (!readAt(from, tail.data(), tail.size())) return c;
    const size_t newline = tail.rfind('\n');
    // Without a newline in the bytes read, the line begins before them
    // unless they are the whole file.
    if (newline == std::string::npos && from != 0) return c;
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    if (tail.size() - start > kMaxMendedBytes) return c;
    c.mendable = true;
    c.start = from + start;
    c.bytes = tail.substr(start);
    return c;
}
