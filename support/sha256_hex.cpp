/*
 * Turns a SHA-256 digest into 64 lower-case hex digits, high nibble first, or an empty string when
 * hashing fails.
 */
#include "support/cm_sha256.h"

std::string CMSha256Hex(std::span<const uint8_t> data) {
    CMSha256Digest digest{};
    if (!CMSha256(data, &digest)) return "";
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (uint8_t b : digest) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    return hex;
}
