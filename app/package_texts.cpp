#include "app/package_texts.h"

#include <cstdio>
#include <cstring>

#include "support/log.h"
#include "support/printable_text.h"

namespace {

struct Pair {
    PackageError code;
    const char* english;  // %s: the detail
    const char* chinese;
};

constexpr Pair kTexts[] = {
    {PackageError::CannotRead, "The file cannot be read (%s).", "无法读取该文件 (%s)。"},
    {PackageError::MissingFile, "The file does not exist (%s).", "该文件不存在 (%s)。"},
    {PackageError::FileTooLarge, "The file is larger than any package can be.", "该文件大于任何固件包可能的大小。"},
    // The detail is the archive reader's own words, in English: the log
    // keeps it, the user reads ours.
    {PackageError::NotAnArchive, "The file is not a package: it is no cabinet (.cab), or it is damaged.",
     "该文件不是固件包: 它不是 cabinet (.cab) 文件, 或已损坏。"},
    {PackageError::ZipNotReadHere,
     "The file is a zip package file of Tarvel 1.2.16 or earlier; this build reads package files as cabinets "
     "(.cab) only: download the build again (tarvel-cli download).",
     "该文件是 Tarvel 1.2.16 或更早版本的 zip 固件包; 此版本只读取 cabinet (.cab) 格式的固件包: "
     "请重新下载该固件 (tarvel-cli download)。"},
    {PackageError::UnexpectedMember, "The package holds a member it must not hold: %s.",
     "固件包中含有不应有的成员: %s。"},
    {PackageError::DuplicateMember, "The package holds %s twice.", "固件包中 %s 出现了两次。"},
    {PackageError::NotAFile, "The package member %s is not a plain file.", "固件包成员 %s 不是普通文件。"},
    {PackageError::EncryptedMember, "The package member %s is encrypted.", "固件包成员 %s 已加密。"},
    {PackageError::MemberTooLarge, "The package member %s is larger than allowed.", "固件包成员 %s 超过允许的大小。"},
    {PackageError::MissingMember, "The package lacks %s.", "固件包缺少 %s。"},
    {PackageError::BadManifest, "The package's manifest.json is not valid (%s).", "固件包的 manifest.json 无效 (%s)。"},
    {PackageError::NotAPackage, "The archive is not a Tarvel package.", "该压缩包不是 Tarvel 固件包。"},
    {PackageError::UnsupportedFormat, "The package has format version %s, which this tool cannot read.",
     "固件包的格式版本为 %s, 此工具无法读取。"},
    {PackageError::BadField, "The package's manifest.json has a missing or invalid field: %s.",
     "固件包的 manifest.json 缺少字段或字段无效: %s。"},
    {PackageError::LengthMismatch, "The package is damaged: the length of %s differs from its manifest.",
     "固件包已损坏: %s 的长度与清单不符。"},
    // The digest shows damage, not who made the file: one changed on
    // purpose can carry the digest of its new images.
    {PackageError::HashMismatch, "The package is damaged: the SHA-256 of %s differs from its manifest.",
     "固件包已损坏: %s 的 SHA-256 与清单不符。"},
    {PackageError::CannotWrite, "The package file cannot be written (%s).", "无法写入固件包文件 (%s)。"},
};

// The detail comes from the file or from a library quoting it: only
// printable text reaches the terminal or the message box, and it stays
// short. A long detail gives way in its middle (most often a path), so
// that the system's reason at its end is still told.
constexpr size_t kMaxDetailChars = 160;

}  // namespace

std::string PackageProblemText(const PackageProblem& problem, bool chinese) {
    for (const Pair& p : kTexts) {
        if (p.code != problem.code) continue;
        const char* format = chinese ? p.chinese : p.english;
        const std::string detail = CMPrintableText(problem.detail, CMTextLines::One, kMaxDetailChars);
        if (!std::strstr(format, "%s") && !detail.empty())
            Log(LogLevel::Info, "package", "%s (%s)", p.english, detail.c_str());
        const int n = std::snprintf(nullptr, 0, format, detail.c_str());
        std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
        std::snprintf(out.data(), out.size() + 1, format, detail.c_str());
        return out;
    }
    return "";
}

std::string PackageMismatchText(unsigned fileType, unsigned fileHardware, unsigned deviceType, unsigned deviceHardware,
                                bool chinese) {
    char text[320];
    // Each hardware version is passed twice, for its decimal and its hexadecimal form: 18 reads
    // "18 (0x12)". The arguments must keep the same order in both languages. The size given keeps
    // the text within the buffer.
    std::snprintf(text, sizeof text,
                  chinese ? "该固件包适用于设备类型 %u、硬件版本 %u (0x%X), 而所连设备为设备类型 %u、硬件版本 %u "
                            "(0x%X): 未写入任何内容。"
                          : "The package is for device type %u, hardware version %u (0x%X); the connected controller "
                            "is device type %u, hardware version %u (0x%X). Nothing was written.",
                  fileType, fileHardware, fileHardware, deviceType, deviceHardware, deviceHardware);
    return text;
}

std::string PackageInstallRefusedText(const std::string& file, const std::string& why, bool chinese) {
    return (chinese ? "无法安装 " : "Cannot install ") + CMPrintableText(file) + ": " + why;
}
