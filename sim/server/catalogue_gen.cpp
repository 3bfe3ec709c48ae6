// tarvel-catalogue-gen: writes the firmware service's demo catalogues at
// build time, so the repository holds no firmware blobs.
//
//   tarvel-catalogue-gen --demo DIR       small builds for device types 2, 3
//                                          and 6, hardware versions 1 and 0x101
//   tarvel-catalogue-gen --large DIR      one build with a 16 MiB package
//   tarvel-catalogue-gen --accounts FILE  the demo account, taken from the
//                                          environment (TARVEL_DEMO_ACCOUNT,
//                                          TARVEL_DEMO_PASSWORD)
//
// The images are deterministic: the same build writes the same bytes, so a
// test can compare what it received with the files on disk.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/devsim/version_stamp.h"
#include "sim/server/manifest.h"

namespace fs = std::filesystem;

namespace {

// Every demo build exists for two hardware versions: 1, the first one the
// model names know, and 0x101, what the simulated controller reports when
// it is given no hardware version. The second set has ids 10000 higher.
constexpr uint16_t kDemoHardware[] = {1, 0x101};
constexpr uint32_t kSecondHardwareIdOffset = 10000;
constexpr uint16_t kChinese = 2052;
constexpr uint16_t kEnglish = 1033;
constexpr size_t KiB = 1024;
constexpr size_t MiB = 1024 * KiB;

struct DemoBuild {
    uint32_t id;
    uint16_t deviceType;
    const char* version;
    bool debug;
    const char* date;
    size_t firmwareBytes;
    size_t resourceBytes;  // 0: no resource image
    const char* english;
    const char* chinese;
};

const DemoBuild kDemoBuilds[] = {
    {201, 2, "1.0.0", false, "2026-01-12", 3 * KiB, 0, "First release.", "首个版本。"},
    {202, 2, "1.2.0", false, "2026-03-02", 4 * KiB + 100, 0, "Smoother idle control.\nFixes a rare start-up fault.",
     "怠速控制更平稳。\n修复偶发的启动故障。"},
    {203, 2, "2.0.1", false, "2026-06-20", 5 * KiB + 7, 0, "New fuel map and faster start.", "新的燃油图谱，启动更快。"},
    {204, 2, "2.1.0", true, "2026-07-01", 5 * KiB + 64, 0, "Debug build: verbose diagnostics.", "调试版本：详细诊断。"},
    {301, 3, "1.0.0", false, "2026-02-03", 3 * KiB + 50, 2 * KiB, "First release with the standard sound set.",
     "首个版本，含标准音效。"},
    {302, 3, "1.1.0", false, "2026-05-18", 4 * KiB, 3 * KiB + 17, "New sound set and volume steps.",
     "新的音效和音量级别。"},
    {601, 6, "3.0.0", false, "2026-01-30", 4 * KiB + 9, 2 * KiB + 5, "Turbine monitor with the base parameter set.",
     "涡轮监控，基础参数集。"},
    {602, 6, "3.1.2", false, "2026-04-11", 6 * KiB, 2 * KiB + 300, "Better temperature limits and start curve.",
     "改进温度限制和启动曲线。"},
};

const DemoBuild kLargeBuild = {690,     6, "9.0.0", false, "2026-09-01", 15 * MiB, 1 * MiB,
                               "Large build for the download benchmark.", "用于下载基准测试的大版本。"};

// Image bytes: a short text naming the build, then a mix of runs and
// pseudo-random bytes so that compression has real work and still gains.
std::vector<uint8_t> Image(const DemoBuild& b, uint16_t hardware, char which, size_t n) {
    std::vector<uint8_t> out;
    out.reserve(n);
    std::string head = std::string(which == 'f' ? "FIRMWARE" : "RESOURCE") + " type " + std::to_string(b.deviceType) +
                       " hw " + std::to_string(hardware) + " v" + b.version;
    // A simulated controller written with this image reports its version.
    if (which == 'f') head += " " + devsim::VersionStamp(b.version);
    out.assign(head.begin(), head.end());
    uint32_t x = (b.id + hardware) * 2654435761u + static_cast<uint32_t>(which);
    while (out.size() < n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const size_t run = 1 + (x >> 27);
        const bool repeat = (x & 3) == 0;
        for (size_t k = 0; k < run && out.size() < n; ++k) out.push_back(static_cast<uint8_t>(repeat ? x >> 8 : x >> (k % 24)));
    }
    out.resize(n);
    return out;
}

bool WriteFile(const fs::path& path, const void* bytes, size_t n) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(n));
    if (!out) std::fprintf(stderr, "tarvel-catalogue-gen: %s: cannot be written\n", path.c_str());
    return static_cast<bool>(out);
}

bool WriteBuild(const fs::path& root, const DemoBuild& b, uint16_t hardware, uint32_t id) {
    const fs::path dir =
        root / ("type-" + std::to_string(b.deviceType)) / ("hw-" + std::to_string(hardware)) / b.version;
    fs::create_directories(dir);
    std::string m = "# Generated demo build.\n";
    m += srv::ManifestLine("id", std::to_string(id));
    m += srv::ManifestLine("device-type", std::to_string(b.deviceType));
    m += srv::ManifestLine("hardware-version", std::to_string(hardware));
    m += srv::ManifestLine("version", b.version);
    m += srv::ManifestLine("debug", b.debug ? "yes" : "no");
    m += srv::ManifestLine("date", b.date);
    m += srv::ManifestLine("firmware", "firmware.bin");
    if (b.resourceBytes) m += srv::ManifestLine("resource", "resource.bin");
    m += srv::ManifestLine("text." + std::to_string(kEnglish), b.english);
    m += srv::ManifestLine("text." + std::to_string(kChinese), b.chinese);
    const auto firmware = Image(b, hardware, 'f', b.firmwareBytes);
    if (!WriteFile(dir / "firmware.bin", firmware.data(), firmware.size())) return false;
    if (b.resourceBytes) {
        const auto resource = Image(b, hardware, 'r', b.resourceBytes);
        if (!WriteFile(dir / "resource.bin", resource.data(), resource.size())) return false;
    }
    return WriteFile(dir / "build.manifest", m.data(), m.size());
}

bool WriteLists(const fs::path& root) {
    std::string m = "# Generated lists of the demo service.\n";
    m += srv::ManifestLine("detail.2", "1 0 Engine controller, hardware 1");
    m += srv::ManifestLine("detail.2", "1 1 发动机控制器");
    m += srv::ManifestLine("detail.3", "1 0 Sound module, hardware 1");
    m += srv::ManifestLine("detail.6", "1 0 Turbine controller, hardware 1");
    m += srv::ManifestLine("detail.6", "257 0 Turbine controller, hardware 0x101");
    m += srv::ManifestLine("record.1", "bench-a Test bench A");
    m += srv::ManifestLine("record.2", "bench-c Test bench C");
    m += srv::ManifestLine("record.3", "bench-b Test bench B");
    m += srv::ManifestLine("string.1", "5 Service notice");
    m += srv::ManifestLine("string.2", "1 Welcome");
    m += srv::ManifestLine("string.3", "3 Maintenance tonight");
    return WriteFile(root / "catalogue.manifest", m.data(), m.size());
}

// Starts from an empty directory so that a build removed from the tables
// does not linger from an earlier run.
bool Fresh(const fs::path& root) {
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root, ec);
    if (ec) std::fprintf(stderr, "tarvel-catalogue-gen: %s: %s\n", root.c_str(), ec.message().c_str());
    return !ec;
}

bool WriteAccounts(const fs::path& path) {
    const char* account = std::getenv("TARVEL_DEMO_ACCOUNT");
    const char* password = std::getenv("TARVEL_DEMO_PASSWORD");
    if (!account || !*account || !password || !*password) {
        std::fprintf(stderr, "tarvel-catalogue-gen: TARVEL_DEMO_ACCOUNT and TARVEL_DEMO_PASSWORD must be set\n");
        return false;
    }
    const std::string line = "# Generated demo account: <account> <password> <user value> <user name>\n" +
                             std::string(account) + " " + password + " 1 Demo user\n";
    // Only the owner may read a file holding a password.
    const mode_t old = umask(077);
    const bool ok = WriteFile(path, line.data(), line.size());
    umask(old);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarvel-catalogue-gen --demo DIR | --large DIR | --accounts FILE\n");
        return 2;
    }
    const std::string what = argv[1];
    const fs::path target = argv[2];
    bool ok = false;
    if (what == "--demo") {
        ok = Fresh(target) && WriteLists(target);
        for (const auto& b : kDemoBuilds) {
            ok = ok && WriteBuild(target, b, kDemoHardware[0], b.id);
            ok = ok && WriteBuild(target, b, kDemoHardware[1], b.id + kSecondHardwareIdOffset);
        }
    } else if (what == "--large") {
        ok = Fresh(target) && WriteBuild(target, kLargeBuild, kDemoHardware[0], kLargeBuild.id);
    } else if (what == "--accounts") {
        ok = WriteAccounts(target);
    } else {
        std::fprintf(stderr, "tarvel-catalogue-gen: unknown option %s\n", what.c_str());
        return 2;
    }
    return ok ? 0 : 1;
}
