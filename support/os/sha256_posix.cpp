// SHA-256 through OpenSSL's EVP interface (libcrypto).
#include <openssl/evp.h>

#include "support/cm_sha256.h"

// True only when OpenSSL reports success and wrote exactly as many bytes as the digest holds.
bool CMSha256(std::span<const uint8_t> data, CMSha256Digest* digest) {
    unsigned int length = 0;
    return EVP_Digest(data.data(), data.size(), digest->data(), &length, EVP_sha256(), nullptr) == 1 &&
           length == digest->size();
}
