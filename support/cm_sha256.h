// SHA-256 from the system's maintained implementation: OpenSSL's libcrypto
// on Linux, the CNG (BCrypt) provider on Windows (support/os/sha256_*.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

using CMSha256Digest = std::array<uint8_t, 32>;

// False only when the system's provider fails (no digest then).
bool CMSha256(std::span<const uint8_t> data, CMSha256Digest* digest);

// The digest as 64 lower-case hexadecimal digits ("" when the provider fails).
std::string CMSha256Hex(std::span<const uint8_t> data);
