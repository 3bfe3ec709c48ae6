#include "app/qt/qt_texts.h"

#include "app/language.h"

#include <iterator>

namespace {

using Pair = TextPair;  // no Chinese: the English text in both languages

// In the order of QtTextId.
constexpr Pair kTexts[] = {
    {"Tarvel settings", "Tarvel 设置"},
    {"For this run: %1 (from %2). Saved only if you change it.", "本次运行使用 %1 (来自 %2)。修改后才会保存。"},
    {"For this run: the password from %1. Saved only if you enter one.",
     "本次运行使用 %1 中的密码。输入新密码后才会保存。"},
    {"Firmware service host:", "固件服务主机:"},
    {"Firmware service port:", "固件服务端口:"},
    {"Account:", "账号:"},
    {"Password:", "密码:"},
    {"(unchanged)", "(不变)"},
    {"Link service port:", "链接服务端口:"},
    {"Serial port:", "串口:"},
    {"(found automatically)", "(自动查找)"},
    {"Adapter:", "适配器:"},
    {"(any: the first that connects)", "(任意: 最先连接的一个)"},
    {"A USB port path (1-2.3), a USB serial number, a device node (/dev/hidraw3, COM5) or tcp:PORT for a link "
     "service; tarvel-cli adapters lists the adapters plugged in.",
     "USB 端口路径 (1-2.3)、USB 序列号、设备节点 (/dev/hidraw3、COM5) 或链接服务的 tcp:端口; "
     "tarvel-cli adapters 会列出已连接的适配器。"},
    {"The link settings take effect when Tarvel starts next.", "链接设置在下次启动 Tarvel 时生效。"},
    {"The settings file could not be written.", "无法写入设置文件。"},
    {"The password could not be kept in the system keyring (%1). It is used until Tarvel closes.",
     "无法把密码保存到系统密钥环 (%1)。在关闭 Tarvel 之前仍使用此密码。"},
    {"Enter it under Settings… (right-click the window).", "请在“设置”中填写 (在窗口上单击右键)。"},
    {"&Settings…", "设置(&S)…"},
    {"Install from &file…", "从文件安装(&F)…"},
    {"Install from file", "从文件安装"},
    {"Package files (*.cab *.zip);;All files (*)", "固件包 (*.cab *.zip);;所有文件 (*)"},
    {"The build comes from the file %1.", "此版本来自文件 %1。"},
    {"The adapter is connected.", "适配器已连接。"},
    {"No adapter is connected.", "没有连接适配器。"},
    {"A controller is connected.", "已连接设备。"},
    {"No controller is connected.", "没有连接设备。"},
    {"Logged in to the firmware service at %1.", "已登录固件服务 %1。"},
    {"Not logged in: the firmware service at %1 cannot be reached, or has not answered yet.",
     "未登录: 无法连接固件服务 %1, 或它尚未应答。"},
    {"The firmware service at %1 refused the login of account \"%2\" (result %3). Check the account and password "
     "under Settings… (right-click the window).",
     "固件服务 %1 拒绝了账号“%2”的登录 (结果 %3)。请在“设置”中检查账号和密码 (在窗口上单击右键)。"},
    {"Firmware builds", "固件版本列表"},
    {"Description of the build", "版本说明"},
    {"Progress of the change", "更新进度"},
    {"tarvel: the socket layer could not be started\n", nullptr},
    {"tarvel: the toolkit's Chinese texts are not installed (qt6-translations-l10n): standard buttons stay English\n",
     nullptr},
    {"tarvel: setting ignored (%s)\n", nullptr},
    {"Usage: tarvel [--help | --version]\n"
     "\n"
     "The window of Tarvel: it updates the firmware of the controller behind the\n"
     "Vexilo link adapter. Double-click a build to install it; right-click the\n"
     "window for About, Settings… and Install from file…; F1 shows the about box.\n"
     "\n"
     "  --help, -h  show this text and exit\n"
     "  --version   show the version and exit\n"
     "\n"
     "Settings: ~/.config/tarvel/tarvel.ini (the password in the system keyring);\n"
     "TARVEL_CLOUD_HOST, TARVEL_CLOUD_PORT, TARVEL_CLOUD_ACCOUNT,\n"
     "TARVEL_CLOUD_PASSWORD, TARVEL_LINK_PORT, TARVEL_SERIAL_PORT and TARVEL_ADAPTER\n"
     "override them for one run. The same work without a window, for scripts:\n"
     "tarvel-cli. See man tarvel and tarvel-cli --help.\n",
     nullptr},
};

static_assert(std::size(kTexts) == static_cast<size_t>(QtTextId::Usage) + 1, "one text pair per QtTextId");

}  // namespace

const char* QtTextOf(QtTextId id) {
    return Pick(kTexts[static_cast<int>(id)]);
}

QString WrappedTip(const QString& text) {
    if (text.isEmpty()) return text;
    return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
