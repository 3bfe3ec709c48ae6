#include "app/ui_texts.h"

#include <cstdio>
#include <iterator>

namespace {

struct Pair {
    const char* english;
    const char* chinese;
};

const char* Pick(const Pair& p, bool chinese) { return chinese ? p.chinese : p.english; }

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

bool ValidColumn(int column) { return column >= 0 && column < kFirmwareColumns; }

}  // namespace

const char* LabelText(LabelId id, bool chinese) { return Pick(kLabels[static_cast<int>(id)], chinese); }

const char* ColumnHeading(int column, bool chinese) {
    return ValidColumn(column) ? Pick(kColumns[column].heading, chinese) : "";
}

int ColumnWidth(int column, bool chinese) {
    if (!ValidColumn(column)) return 0;
    return chinese ? kColumns[column].widthChinese : kColumns[column].widthEnglish;
}

const char* MessageText(MessageId id, bool chinese) { return Pick(kMessages[static_cast<int>(id)], chinese); }

const char* SettingsText(SettingsTextId id, bool chinese) {
    return Pick(kSettingsTexts[static_cast<int>(id)], chinese);
}

std::string PackageEmptyText(bool chinese) { return Pick(kPackageEmpty, chinese); }

std::string PackageSizeText(uint32_t firmware, uint32_t firmwareListed, uint32_t resource, uint32_t resourceListed,
                            bool chinese) {
    char text[320];
    std::snprintf(text, sizeof text, Pick(kPackageSize, chinese), firmware, firmwareListed, resource, resourceListed);
    return text;
}

std::string ResourceTooLargeText(uint32_t resource, uint32_t limit, bool chinese) {
    char text[256];
    std::snprintf(text, sizeof text, Pick(kResourceTooLarge, chinese), resource, limit);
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

std::string FailedWithLine(bool upgrade, const std::string& line, bool chinese) {
    std::string text = MessageText(ResultMessage(false, upgrade), chinese);
    if (!line.empty()) text += "\n" + line;
    return text;
}

std::string VersionMismatchText(const std::string& seen, const std::string& written, bool chinese) {
    char text[256];
    std::snprintf(text, sizeof text, Pick(kVersionMismatch, chinese), seen.c_str(), written.c_str());
    return text;
}

std::string ConfirmText(bool upgrade, int major, int minor, int patch, bool chinese) {
    const char* format = Pick(upgrade ? kConfirmUpgrade : kConfirmDowngrade, chinese);
    char text[160];
    std::snprintf(text, sizeof text, format, major, minor, patch);
    return text;
}
