#include "app/link_hints.h"

#include "app/language.h"

#include <filesystem>

#include "link/device_base.h"

namespace {

struct Pair {
    const char* english;
    const char* chinese;
};

const char* Pick(const Pair& p) { return ChineseChosen() ? p.chinese : p.english; }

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

}  // namespace

UdevRuleState FindUdevRuleIn(const std::vector<std::string>& directories) {
    UdevRuleState state;
    state.applies = true;
    for (const std::string& dir : directories) {
        std::error_code ec;
        const std::filesystem::path rule = std::filesystem::path(dir) / kUdevRuleName;
        if (std::filesystem::exists(rule, ec)) {
            state.installedAt = rule.string();
            break;
        }
    }
    return state;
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

void CLinkHints::SetUdevRule(const UdevRuleState& udev) {
    std::lock_guard hold(mutex_);
    udev_ = udev;
    udevKnown_ = true;
}

std::vector<std::string> CLinkHints::TakeDue(const CDeviceBase& links) {
    std::vector<std::string> due;
    if (links.linkUp) return due;
    const std::pair<LinkHintDevice, LinkAccessReport> reports[] = {
        {LinkHintDevice::Adapter, links.HidAccess()},
        {LinkHintDevice::SerialPort, links.UartAccess()},
    };
    std::lock_guard hold(mutex_);
    for (const auto& [device, report] : reports) {
        if (report.problem == LinkAccessProblem::None) continue;
        if (!told_.insert({device, report.problem}).second) continue;
        // Looked up once, and only when a permission is missing.
        if (report.problem == LinkAccessProblem::NoPermission && !udevKnown_) {
            udev_ = FindUdevRule();
            udevKnown_ = true;
        }
        due.push_back(LinkHintText(device, report, udev_));
    }
    return due;
}
