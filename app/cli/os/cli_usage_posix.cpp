// The usage's parts for Linux: the keyring, the device nodes, signals, the
// locale variables and the XDG folders.
#include "app/cli/cli_texts.h"

#include "app/language.h"

namespace {

constexpr CliUsagePlaces kEnglish = {
    "  --account NAME      login account (the password is no option: it comes from\n"
    "                      TARVEL_CLOUD_PASSWORD, else the system keyring, else\n"
    "                      the guest password that is the default)\n",
    "  --adapter SELECTOR  with several adapters on one host, use this one only: a\n"
    "                      USB port path (1-2.3), a USB serial number, a node\n"
    "                      (/dev/hidraw3, /dev/ttyACM0, /dev/serial/by-id/...) or\n"
    "                      tcp:PORT for a link service. One that names several\n"
    "                      adapters is a usage error; one that names none is\n"
    "                      waited for. line takes it once per adapter\n",
    "A zip file of the same members, as version 1.2.16 wrote, is read too.\n"
    "Changes are recorded in $XDG_STATE_HOME/tarvel/history.jsonl (default\n"
    "~/.local/state/tarvel/).\n",
    "128+N ended by signal N (130 for Ctrl+C, 143 for SIGTERM).\n",
    "LC_ALL, LC_MESSAGES, LANG (the first set wins): Chinese for zh_CN, zh_HK and\n"
    "any other zh locale but zh_TW, zh_SG and zh_MO; English otherwise.\n"
    "XDG_CONFIG_HOME (default ~/.config): where tarvel/tarvel.ini is.\n"
    "XDG_STATE_HOME (default ~/.local/state): where the history is kept.\n",
};

constexpr CliUsagePlaces kChinese = {
    "  --account 账号      登录账号 (密码不是选项: 取自 TARVEL_CLOUD_PASSWORD,\n"
    "                      其次是系统密钥环, 再次是默认的访客密码)\n",
    "  --adapter 适配器    本机有多个适配器时只用这一个: USB 端口路径 (如 1-2.3)、\n"
    "                      USB 序列号、设备节点 (/dev/hidraw3、/dev/ttyACM0、\n"
    "                      /dev/serial/by-id/...) 或链接服务的 tcp:端口。符合多个适配器\n"
    "                      时为用法错误; 一个都不符合时等待它出现。line 可给出多次\n",
    "1.2.16 版写出的含相同成员的 zip 文件同样可读。\n"
    "更新记录保存在 $XDG_STATE_HOME/tarvel/history.jsonl (默认 ~/.local/state/tarvel/)。\n",
    "128+N 被信号 N 结束 (Ctrl+C 为 130, SIGTERM 为 143)。\n",
    "LC_ALL、LC_MESSAGES、LANG (取第一个已设置的): zh_CN、zh_HK 及除 zh_TW、zh_SG、\n"
    "zh_MO 外的其他 zh 区域为中文, 其余为英文。\n"
    "XDG_CONFIG_HOME (默认 ~/.config): 设置文件 tarvel/tarvel.ini 所在处。\n"
    "XDG_STATE_HOME (默认 ~/.local/state): 更新记录所在处。\n",
};

}  // namespace

const CliUsagePlaces& CliUsagePlacesOf() { return ChineseChosen() ? kChinese : kEnglish; }
