#include "app/ui_texts.h"

#include "app/language.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "support/log.h"
#include "support/printable_text.h"

namespace {

using Pair = TextPair;

constexpr Pair kLabels[] = {
    {"DeviceLink:", "设备链接"},
    {"NetLink:", "网络链接"},
    {"Hardware Version:", "硬件版本"},
    {"Software Version:", "软件版本"},
};

struct Column {
    Pair heading;
    int widthEnglish;
    int widthChinese;
};

constexpr Column kColumns[kFirmwareColumns] = {
    {{"Version", "版本"}, 110, 110},
    {{"CreateDate", "日期"}, 135, 135},
    {{"FirmwareSize", "程序大小"}, 93, 65},
    {{"ResourceSize", "资源大小"}, 93, 75},
};

constexpr Pair kMessages[] = {
    {"Firmware upgrade success!", "固件升级成功"},
    {"Firmware downgrade success!", "固件降级成功"},
    {"Firmware upgrade Failed", "固件升级失败"},
    {"Firmware downgrade Failed", "固件降级失败"},
    {"Failed to get firmware", "获取固件失败"},
    {"Vexilo is not connected to USB", "Vexilo没有连接到USB!"},
    {"No devices connected to Vexilo", "没有设备连接到Vexilo!"},
    {"The controller did not start its new firmware; it is still in its boot loader. Run the same change again.",
     "控制器没有启动新固件, 仍停留在引导程序中。请再次执行同一更新。"},
    {"The controller did not identify itself after the firmware was written. Check it, then run the same change "
     "again.",
     "写入固件后控制器没有报告其身份。请检查控制器, 然后再次执行同一更新。"},
    {"Another controller answered after the firmware was written; nothing more was written. Check which "
     "controller is connected.",
     "写入固件后应答的是另一个控制器, 未再写入任何内容。请检查连接的是哪个控制器。"},
    {"The controller's boot loader cannot take this firmware. Nothing was erased; the controller runs its previous "
     "firmware again.",
     "控制器的引导程序无法接收此固件。未擦除任何内容, 控制器已重新运行原有固件。"},
    {"The firmware was written, but the resource image was not: the controller went away, another one answered, or "
     "it did not return to its new firmware in time. Run the same change again.",
     "固件已写入, 但资源未写入: 控制器已断开、应答的是另一个控制器, 或未及时运行新固件。请再次执行同一更新。"},
    {"A firmware write is running. Stopping now leaves the controller to be recovered by running the same change "
     "again. Stop anyway?",
     "固件正在写入。现在停止, 控制器需要再次执行同一更新才能恢复。仍要停止吗?"},
    {"The firmware was not written: the change stopped before anything was erased. The controller is unchanged.",
     "固件未写入: 更新在擦除任何内容之前已停止。控制器没有任何改变。"},
    {"Another controller answered during the firmware write; the write stopped there. The last block sent may have "
     "reached it, nothing else did. The first controller is left in its boot loader: connect it again and run the "
     "same change.",
     "固件写入期间应答的是另一个控制器, 写入已在此停止。它可能收到了最后发送的一个数据块, 没有收到其他内容。"
     "原控制器停留在引导程序中: 请重新连接它并再次执行同一更新。"},
    {"Another controller answered during the resource write; the write stopped there. The last block sent may have "
     "reached it, nothing else did. The first controller has its new firmware but not all of its resources: "
     "connect it again and run the same change.",
     "资源写入期间应答的是另一个控制器, 写入已在此停止。它可能收到了最后发送的一个数据块, 没有收到其他内容。"
     "原控制器已有新固件, 但资源不完整: 请重新连接它并再次执行同一更新。"},
    {"Another controller answered after the resource image was written; nothing was sent to it. Check which "
     "controller is connected.",
     "资源写入后应答的是另一个控制器, 未向其发送任何内容。请检查连接的是哪个控制器。"},
    {"The firmware write did not complete; the controller may be left in its boot loader. Run the same change "
     "again to recover it.",
     "固件写入未完成, 控制器可能停留在引导程序中。请再次执行同一更新以恢复控制器。"},
    {"The firmware was written, but the resource image was not. Run the same change again to write it.",
     "固件已写入, 但资源未写入。请再次执行同一更新以写入资源。"},
};

static_assert(std::size(kMessages) == static_cast<size_t>(MessageId::ResourceNotWritten) + 1,
              "one text pair per MessageId");

constexpr Pair kPackageEmpty = {"The firmware package holds no firmware image. Nothing was written.",
                                "固件包中没有固件程序。未写入任何内容。"};
constexpr Pair kPackageSize = {
    "The firmware package does not match its catalogue entry (firmware image %u bytes, listed %u; resource image "
    "%u bytes, listed %u). Nothing was written.",
    "固件包与固件列表不符 (程序 %u 字节, 列表为 %u; 资源 %u 字节, 列表为 %u)。未写入任何内容。"};
constexpr Pair kResourceTooLarge = {
    "The resource image of %u bytes is larger than this controller takes (%u bytes at most). Nothing was written.",
    "资源 %u 字节, 超过此控制器可接收的大小 (最多 %u 字节)。未写入任何内容。"};

constexpr Pair kVersionMismatch = {"The controller now reports %s; %s was written. Run the same change again.",
                                   "控制器现在报告的版本是 %s, 而写入的是 %s。请再次执行同一更新。"};

constexpr Pair kConfirmUpgrade = {"Are you sure to upgrade version %d.%d.%d ?", "是否确认要升级版本%d.%d.%d ?"};
constexpr Pair kConfirmDowngrade = {"Are you sure to downgrade version %d.%d.%d ?",
                                    "是否确认要降级版本%d.%d.%d ?"};

// In the order of SettingsTextId.
constexpr Pair kSettingsTexts[] = {
    {"The host name is empty.", "主机名为空。"},
    {"The host name is longer than 127 characters.", "主机名超过 127 个字符。"},
    {"The host name may hold only ASCII letters, digits, dots and dashes.",
     "主机名只能包含 ASCII 字母、数字、点和连字符。"},
    {"The port must be a number from 1 to 65535.", "端口必须是 1 到 65535 之间的数字。"},
    {"The account is empty.", "账号为空。"},
    {"The account is longer than 32 characters.", "账号超过 32 个字符。"},
    {"The account holds control characters.", "账号含有控制字符。"},
    {"The password is empty.", "密码为空。"},
    {"The password is longer than 32 characters.", "密码超过 32 个字符。"},
    {"adapter: ", "适配器: "},
    {"link service: ", "链接服务: "},
    {"system keyring", "系统密钥环"},
    {"Windows Credential Manager (Tarvel/cloudPassword)", "Windows 凭据管理器 (Tarvel/cloudPassword)"},
    {"It is stored as %TYPE%, which is not read: store it as REG_SZ (text).",
     "其类型为 %TYPE%, 不会被读取: 请存为 REG_SZ (文本)。"},
    {"It is stored as %TYPE%, which is not read: store it as REG_SZ (text) or REG_DWORD (a number).",
     "其类型为 %TYPE%, 不会被读取: 请存为 REG_SZ (文本) 或 REG_DWORD (数字)。"},
    {"No account and no password are set, so the firmware service is not contacted (the network lamp stays red).",
     "未设置账号和密码, 因此不连接固件服务 (网络链接指示灯保持红色)。"},
    {"No account is set, so the firmware service is not contacted (the network lamp stays red).",
     "未设置账号, 因此不连接固件服务 (网络链接指示灯保持红色)。"},
    {"No password is set, so the firmware service is not contacted (the network lamp stays red).",
     "未设置密码, 因此不连接固件服务 (网络链接指示灯保持红色)。"},
    {"These settings are not valid and were not used:", "以下设置无效, 未被采用:"},
};

static_assert(std::size(kSettingsTexts) == static_cast<size_t>(SettingsTextId::RefusedHeading) + 1,
              "one text pair per SettingsTextId");

constexpr Pair kSelectorControlCharacters = {"The adapter selector holds control characters.",
                                             "适配器选择含有控制字符。"};
constexpr Pair kSelectorLinkServicePort = {"tcp: needs the link service's port, a number from 1 to 65535.",
                                           "tcp: 之后须是链接服务的端口, 1 到 65535 之间的数字。"};

// A package refused, by its code; %s: the detail.
struct PackageText {
    PackageError code;
    const char* english;
    const char* chinese;
};

constexpr PackageText kPackageTexts[] = {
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

constexpr Pair kPackageMismatch = {
    "The package is for device type %u, hardware version %u (0x%X); the connected controller is device type %u, "
    "hardware version %u (0x%X). Nothing was written.",
    "该固件包适用于设备类型 %u、硬件版本 %u (0x%X), 而所连设备为设备类型 %u、硬件版本 %u (0x%X): 未写入任何内容。"};
constexpr Pair kCannotInstall = {"Cannot install ", "无法安装 "};

// The device, named as the user knows it: the sentence's subject.
constexpr Pair kAdapter = {"The Vexilo adapter", "Vexilo 适配器"};
constexpr Pair kSerialPort = {"The Vexilo serial port", "Vexilo 串口"};

constexpr Pair kNoPermission = {" is plugged in, but this user may not open it.", " 已连接, 但当前用户无权打开。"};
constexpr const char* kReload = "sudo udevadm control --reload-rules && sudo udevadm trigger";
// The rule is there (an installed package) but was not applied to the
// device yet: udev reads new rules only when told, and applies them when
// the device appears.
constexpr Pair kRuleInstalled = {" The udev rule is installed (%RULE%) but not applied to it: run \"%RELOAD%\", then "
                                 "unplug the adapter and plug it in again.",
                                 " udev 规则已安装 (%RULE%), 但尚未对它生效: 请运行 \"%RELOAD%\", 然后拔下适配器再重新插入。"};
// The rule gives access to the user of the desktop session, and to the
// members of plugdev in every session (SSH, a host without a seat).
constexpr Pair kPlugdev = {" Outside a desktop session, join the plugdev group (sudo adduser $USER plugdev) and log in "
                           "again.",
                           " 不在桌面会话中时, 请加入 plugdev 组 (sudo adduser $USER plugdev) 并重新登录。"};
// A build from source installs no rule: it must be copied by hand.
constexpr Pair kRuleMissing = {" Copy packaging/udev/70-tarvel.rules from the Tarvel source tree to /etc/udev/rules.d/, run "
                               "\"%RELOAD%\", then unplug the adapter and plug it in again.",
                               " 请把 Tarvel 源代码中的 packaging/udev/70-tarvel.rules 复制到 /etc/udev/rules.d/, 运行 "
                               "\"%RELOAD%\", 然后拔下适配器再重新插入。"};
constexpr Pair kHeldAdapter = {" is in use by another program. Close that program (another Tarvel window or tarvel-cli, "
                               "for instance) and Tarvel takes the adapter at once.",
                               " 正被另一个程序占用。请关闭该程序 (例如另一个 Tarvel 窗口或 tarvel-cli), Tarvel 随即接管适配器。"};
constexpr Pair kHeldSerial = {" is in use by another program. Close that program (a terminal program, or ModemManager "
                              "probing the port) and Tarvel takes the port at once.",
                              " 正被另一个程序占用。请关闭该程序 (例如终端程序, 或正在探测该端口的 ModemManager), "
                              "Tarvel 随即接管串口。"};
constexpr Pair kKernelTooOld = {" is plugged in, but this Linux kernel lacks the HID requests the adapter needs (get "
                                "input report, set output report): Linux 5.11 or later is required.",
                                " 已连接, 但此 Linux 内核缺少适配器所需的 HID 请求 (获取输入报告、设置输出报告): "
                                "需要 Linux 5.11 或更高版本。"};

// A selector naming two devices (two adapters sold with one serial number)
// leaves both unused: the user must name one by what differs.
constexpr Pair kSeveralAdapters = {"Several Vexilo adapters match the adapter chosen (%DEVICES%), so none is used. "
                                   "Choose one by its USB port path or its node (tarvel-cli adapters lists them).",
                                   "有多个 Vexilo 适配器符合所选的适配器 (%DEVICES%), 因此均不使用。请按 USB 端口路径或"
                                   "设备节点选择其中一个 (tarvel-cli adapters 会列出它们)。"};
constexpr Pair kSeveralPorts = {"Several Vexilo serial ports match the adapter chosen (%DEVICES%), so none is used. "
                                "Choose one by its USB port path or its node (tarvel-cli adapters lists them).",
                                "有多个 Vexilo 串口符合所选的适配器 (%DEVICES%), 因此均不使用。请按 USB 端口路径或"
                                "设备节点选择其中一个 (tarvel-cli adapters 会列出它们)。"};

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool ValidColumn(int column) { return column >= 0 && column < kFirmwareColumns; }

}  // namespace

const char* LabelText(LabelId id) { return Pick(kLabels[static_cast<int>(id)]); }

const char* ColumnHeading(int column) {
    return ValidColumn(column) ? Pick(kColumns[column].heading) : "";
}

int ColumnWidth(int column) {
    if (!ValidColumn(column)) return 0;
    return ChineseChosen() ? kColumns[column].widthChinese : kColumns[column].widthEnglish;
}

const char* MessageText(MessageId id) { return Pick(kMessages[static_cast<int>(id)]); }

const char* SettingsText(SettingsTextId id) { return SettingsText(id, ChosenLanguage()); }

const char* SettingsText(SettingsTextId id, Language language) {
    return Pick(kSettingsTexts[static_cast<int>(id)], language);
}

const char* AdapterSelectorText(AdapterSelectorProblem problem) {
    switch (problem) {
        case AdapterSelectorProblem::None: return "";
        case AdapterSelectorProblem::ControlCharacters: return Pick(kSelectorControlCharacters);
        case AdapterSelectorProblem::BadLinkServicePort: return Pick(kSelectorLinkServicePort);
    }
    return "";
}

std::string PackageEmptyText() { return Pick(kPackageEmpty); }

std::string PackageSizeText(uint32_t firmware, uint32_t firmwareListed, uint32_t resource, uint32_t resourceListed) {
    char text[320];
    std::snprintf(text, sizeof text, Pick(kPackageSize), firmware, firmwareListed, resource, resourceListed);
    return text;
}

std::string ResourceTooLargeText(uint32_t resource, uint32_t limit) {
    char text[256];
    std::snprintf(text, sizeof text, Pick(kResourceTooLarge), resource, limit);
    return text;
}

const char* MessageCode(MessageId id) {
    switch (id) {
        case MessageId::SuccessUpgrade: return "success-upgrade";
        case MessageId::SuccessDowngrade: return "success-downgrade";
        case MessageId::FailedUpgrade: return "failed-upgrade";
        case MessageId::FailedDowngrade: return "failed-downgrade";
        case MessageId::NoPackage: return "no-package";
        case MessageId::NoAdapter: return "no-adapter";
        case MessageId::NoDevice: return "no-device";
        case MessageId::StillInBootLoader: return "still-in-boot-loader";
        case MessageId::NotIdentified: return "not-identified";
        case MessageId::OtherController: return "other-controller";
        case MessageId::LoaderRefused: return "loader-refused";
        case MessageId::ResourceDropped: return "resource-dropped";
        case MessageId::CloseDuringWrite: return "close-during-write";
        case MessageId::NothingChanged: return "nothing-changed";
        case MessageId::OtherControllerDuringWrite:
        case MessageId::OtherControllerDuringResource:
        case MessageId::OtherControllerAfterResource: return "other-controller";
        case MessageId::FirmwareNotComplete: return "firmware-failed";
        case MessageId::ResourceNotWritten: return "resource-failed";
    }
    return "message";
}

std::string FailedWithLine(bool upgrade, const std::string& line) {
    std::string text = MessageText(ResultMessage(false, upgrade));
    if (!line.empty()) text += "\n" + line;
    return text;
}

std::string VersionMismatchText(const std::string& seen, const std::string& written) {
    char text[256];
    std::snprintf(text, sizeof text, Pick(kVersionMismatch), seen.c_str(), written.c_str());
    return text;
}

std::string ConfirmText(bool upgrade, int major, int minor, int patch) {
    const char* format = Pick(upgrade ? kConfirmUpgrade : kConfirmDowngrade);
    char text[160];
    std::snprintf(text, sizeof text, format, major, minor, patch);
    return text;
}

std::string PackageProblemText(const PackageProblem& problem) {
    for (const PackageText& p : kPackageTexts) {
        if (p.code != problem.code) continue;
        const char* format = Pick({p.english, p.chinese});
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

std::string PackageMismatchText(unsigned fileType, unsigned fileHardware, unsigned deviceType, unsigned deviceHardware) {
    char text[320];
    std::snprintf(text, sizeof text, Pick(kPackageMismatch), fileType, fileHardware, fileHardware, deviceType,
                  deviceHardware, deviceHardware);
    return text;
}

std::string PackageInstallRefusedText(const std::string& file, const std::string& why) {
    return Pick(kCannotInstall) + CMPrintableText(file) + ": " + why;
}

std::string LinkHintText(LinkHintDevice device, const LinkAccessReport& report, const UdevRuleState& udev) {
    if (report.problem == LinkAccessProblem::SeveralMatch) {
        std::string text = Pick(device == LinkHintDevice::Adapter ? kSeveralAdapters : kSeveralPorts);
        ReplaceAll(text, "%DEVICES%", report.device);
        return text;
    }
    std::string text = Pick(device == LinkHintDevice::Adapter ? kAdapter : kSerialPort);
    if (!report.device.empty()) text += " (" + report.device + ")";
    switch (report.problem) {
        case LinkAccessProblem::None: return {};
        case LinkAccessProblem::NoPermission:
            text += Pick(kNoPermission);
            if (udev.applies) {
                text += Pick(udev.installedAt.empty() ? kRuleMissing : kRuleInstalled);
                text += Pick(kPlugdev);
            }
            break;
        case LinkAccessProblem::HeldByOther:
            text += Pick(device == LinkHintDevice::Adapter ? kHeldAdapter : kHeldSerial);
            break;
        case LinkAccessProblem::KernelTooOld: text += Pick(kKernelTooOld); break;
        case LinkAccessProblem::SeveralMatch: break;  // told above
    }
    ReplaceAll(text, "%RULE%", udev.installedAt);
    ReplaceAll(text, "%RELOAD%", kReload);
    return text;
}
