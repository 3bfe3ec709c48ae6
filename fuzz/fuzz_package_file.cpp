// Package files as anyone might hand them over: the reader must take any
// bytes, as a cabinet, as a zip archive of version 1.2.16 and as
// manifest.json text, without a crash, a hang or a read past a bound, and
// must hand out only packages whose images match their manifest. The seeds
// hold cabinets as the writer makes them and as it never does (stored, a
// member twice, one cabinet of a set) beside the zip files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "package/package_file.h"
#include "support/cm_sha256.h"

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}

// Small bounds, so that an input that inflates far is stopped quickly.
PackageLimits FuzzLimits() {
    PackageLimits limits;
    limits.maxImageBytes = 1 << 20;
    limits.maxManifestBytes = 4 << 10;
    limits.maxFileBytes = 1 << 20;
    return limits;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PackageManifest m;
    if (DecodeManifest(std::string_view(reinterpret_cast<const char*>(data), size), &m).Ok()) {
        // A manifest that reads is one the writer would write the same way.
        PackageManifest again;
        Check(DecodeManifest(EncodeManifest(m), &again).Ok());
        Check(EncodeManifest(again) == EncodeManifest(m));
        Check(m.firmwareLength > 0 && m.hardwareVersion <= kMaxManifestHardwareVersion);
    }

    static const PackageLimits limits = FuzzLimits();
    PackageContents out;
    if (ParsePackage(std::span(data, size), &out, limits).Ok()) {
        Check(out.firmware.size() == out.manifest.firmwareLength);
        Check(out.resource.size() == out.manifest.resourceLength);
        Check(CMSha256Hex(out.firmware) == out.manifest.firmwareSha256);
        Check(CMSha256Hex(out.resource) == out.manifest.resourceSha256);
    }
    return 0;
}
