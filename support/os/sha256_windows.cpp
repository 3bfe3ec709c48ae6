// SHA-256 through the CNG provider (bcrypt.dll), present on every Windows
// since Vista; no crypto library of our own to ship.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "support/cm_sha256.h"

namespace {

// Owns the provider handle: it is closed only if the open succeeded, and copying is barred so it
// is not closed twice.
class Algorithm {
public:
    Algorithm() { ok_ = BCryptOpenAlgorithmProvider(&h_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0; }
    ~Algorithm() {
        if (ok_) BCryptCloseAlgorithmProvider(h_, 0);
    }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    bool Ok() const { return ok_; }
    BCRYPT_ALG_HANDLE Get() const { return h_; }

private:
    BCRYPT_ALG_HANDLE h_ = nullptr;
    bool ok_ = false;
};

// Belongs to the provider it was created from, so it must go first; CMSha256 declares it after
// Algorithm, and locals are destroyed in reverse order.
class Hash {
public:
    // The null object buffer lets CNG allocate the hash state itself.
    explicit Hash(BCRYPT_ALG_HANDLE alg) { ok_ = BCryptCreateHash(alg, &h_, nullptr, 0, nullptr, 0, 0) == 0; }
    ~Hash() {
        if (ok_) BCryptDestroyHash(h_);
    }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;
    bool Ok() const { return ok_; }
    BCRYPT_HASH_HANDLE Get() const { return h_; }

private:
    BCRYPT_HASH_HANDLE h_ = nullptr;
    bool ok_ = false;
};

// BCryptHashData takes a 32-bit length: larger inputs go in pieces.
constexpr size_t kMaxPiece = 1u << 30;

}  // namespace

bool CMSha256(std::span<const uint8_t> data, CMSha256Digest* digest) {
    Algorithm alg;
    if (!alg.Ok()) return false;
    Hash hash(alg.Get());
    if (!hash.Ok()) return false;
    // An empty input skips the loop and yields the digest of zero bytes; 2.5 GiB goes as 1, 1 and
    // 0.5 GiB.
    for (size_t at = 0; at < data.size(); at += kMaxPiece) {
        const size_t n = std::min(kMaxPiece, data.size() - at);
        if (BCryptHashData(hash.Get(), const_cast<PUCHAR>(data.data() + at), static_cast<ULONG>(n), 0) != 0)
            return false;
    }
    return BCryptFinishHash(hash.Get(), digest->data(), static_cast<ULONG>(digest->size()), 0) == 0;
}
