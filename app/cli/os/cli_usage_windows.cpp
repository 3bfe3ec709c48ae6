// The usage's parts for Windows: the Credential Manager, COM ports and
// location paths, the console's events, the system's language and the
// registry.
#include "app/cli/cli_texts.h"

#include "app/language.h"

namespace {

constexpr CliUsagePlaces kEnglish = {
    "  --account NAME      login account (the password is no option: it comes from\n"
    "                      TARVEL_CLOUD_PASSWORD, else the Windows Credential\n"
    "                      Manager's generic credential Tarvel/cloudPassword, else\n"
    "                      the guest password that is the default)\n",
    "  --adapter SELECTOR  with several adapters on one host, use this one only: its\n"
    "                      USB location path, its USB serial number (both as\n"
    "                      tarvel-cli adapters lists them), its node (COM5, or the\n"
    "                      HID device's interface path) or tcp:PORT for a link\n"
    "                      service. One that names several adapters is a usage\n"
    "                      error; one that names none is waited for. line takes it\n"
    "                      once per adapter\n",
    "The zip package files of version 1.2.16 and earlier are not read here:\n"
    "download the build again. Changes are recorded in\n"
    "%LOCALAPPDATA%\\Tarvel\\history.jsonl.\n",
    "130 ended by Ctrl+C or Ctrl+Break, 143 by closing the\n"
    "console or the end of the session.\n",
    "The language is the system's: Chinese when its default language is Chinese\n"
    "(PRC) or Chinese (Hong Kong SAR), English otherwise. The settings are the\n"
    "values cloudHost, cloudPort, cloudAccount, linkServicePort, serialPort and\n"
    "adapter under HKEY_CURRENT_USER\\Software\\Tarvel, each as text (REG_SZ), a\n"
    "port also as a number (REG_DWORD); the password is the Credential Manager's.\n",
};

constexpr CliUsagePlaces kChinese = {
    "  --account 账号      登录账号 (密码不是选项: 取自 TARVEL_CLOUD_PASSWORD, 其次是\n"
    "                      Windows 凭据管理器中的普通凭据 Tarvel/cloudPassword,\n"
    "                      再次是默认的访客密码)\n",
    "  --adapter 适配器    本机有多个适配器时只用这一个: USB 位置路径、USB 序列号 (均如\n"
    "                      tarvel-cli adapters 所列)、设备节点 (COM5, 或 HID 设备的\n"
    "                      接口路径) 或链接服务的 tcp:端口。符合多个适配器时为用法错误;\n"
    "                      一个都不符合时等待它出现。line 可给出多次\n",
    "此处不读取 1.2.16 及更早版本的 zip 固件包: 请重新下载该固件。\n"
    "更新记录保存在 %LOCALAPPDATA%\\Tarvel\\history.jsonl。\n",
    "按 Ctrl+C 或 Ctrl+Break 结束时为 130, 关闭控制台或会话结束时为 143。\n",
    "语言取自系统: 系统默认语言为中文 (中国) 或中文 (香港特别行政区) 时为中文, 其余为英文。\n"
    "设置: 注册表 HKEY_CURRENT_USER\\Software\\Tarvel 下的 cloudHost、cloudPort、\n"
    "cloudAccount、linkServicePort、serialPort 和 adapter, 均为文本 (REG_SZ),\n"
    "端口也可为数字 (REG_DWORD); 密码保存在 Windows 凭据管理器中。\n",
};

}  // namespace

const CliUsagePlaces& CliUsagePlacesOf() { return ChineseChosen() ? kChinese : kEnglish; }
