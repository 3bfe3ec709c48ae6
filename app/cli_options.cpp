#include "app/cli_options.h"

#include <cstdlib>

#include "app/settings_store.h"

namespace {

// Options that take a value, as "--name VALUE" or "--name=VALUE".
const char* const kValueOptions[] = {"--cloud-host", "--cloud-port", "--account", "--link-port", "--serial",
                                     "--timeout"};

bool TakesValue(const std::string& name) {
    for (const char* o : kValueOptions)
        if (name == o) return true;
    return false;
}

std::string SetValue(const std::string& name, const std::string& value, CliOptions* o) {
    std::string problem;
    if (name == "--cloud-host") {
        problem = CheckHost(value);
        if (problem.empty()) o->cloudHost = value;
    } else if (name == "--cloud-port" || name == "--link-port") {
        uint16_t port = 0;
        problem = CheckPort(value, &port);
        if (problem.empty()) (name == "--cloud-port" ? o->cloudPort : o->linkPort) = port;
    } else if (name == "--account") {
        problem = CheckLoginText("account", value);
        if (problem.empty()) o->account = value;
    } else if (name == "--serial") {
        if (value.empty()) problem = "The serial port path is empty.";
        else o->serialPath = value;
    } else if (name == "--timeout") {
        char* end = nullptr;
        const long seconds = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || seconds < 1 || seconds > 86400)
            problem = "The time-out must be a number of seconds from 1 to 86400.";
        else o->timeoutSeconds = static_cast<int>(seconds);
    }
    return problem.empty() ? "" : name + ": " + problem;
}

}  // namespace

std::string ParseCliOptions(const std::vector<std::string>& args, CliOptions* o) {
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || a[0] != '-' || a == "-") {
            words.push_back(a);
            continue;
        }
        std::string name = a, value;
        const size_t eq = a.find('=');
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        if (TakesValue(name)) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) return name + " needs a value.";
                value = args[++i];
            }
            const std::string problem = SetValue(name, value, o);
            if (!problem.empty()) return problem;
            continue;
        }
        if (inlineValue) return name + " takes no value.";
        if (name == "--debug-builds") o->debugBuilds = true;
        else if (name == "--yes" || name == "-y") o->yes = true;
        else if (name == "--json") o->json = true;
        else if (name == "--help" || name == "-h") o->help = true;
        else if (name == "--version") o->showVersion = true;
        else if (name == "--password")
            return "There is no --password option: the password is read from TARVEL_CLOUD_PASSWORD or the "
                   "system keyring.";
        else return "Unknown option " + name + ".";
    }
    if (o->help || o->showVersion) return "";
    if (words.empty()) return "No command given.";
    o->command = words[0];
    const bool needsVersion = o->command == "describe" || o->command == "flash";
    if (o->command != "status" && o->command != "list" && !needsVersion)
        return "Unknown command " + o->command + ".";
    const size_t expected = needsVersion ? 2 : 1;
    if (words.size() < expected) return o->command + " needs a VERSION.";
    if (words.size() > expected) return "Too many arguments after " + o->command + ".";
    if (needsVersion) o->version = words[1];
    return "";
}

void ApplyCliOptions(const CliOptions& o, TarvelSettings* s) {
    if (o.cloudHost) s->cloudHost = *o.cloudHost;
    if (o.cloudPort) s->cloudPort = *o.cloudPort;
    if (o.account) s->cloudAccount = *o.account;
    if (o.linkPort) s->link.linkServicePort = *o.linkPort;
    if (o.serialPath) s->link.serialPort = *o.serialPath;
}

const char* CliUsage(bool chinese) {
    if (chinese)
        return "用法: tarvel-cli [选项] status | list | describe 版本 | flash 版本\n"
               "\n"
               "  status            等待适配器和设备, 显示型号和版本\n"
               "  list              列出适合所连设备的固件 (最新的在前)\n"
               "  describe 版本     显示该固件的说明\n"
               "  flash 版本        把该固件写入设备 (版本写作 1.2.3 或 1.02.03)\n"
               "\n"
               "选项:\n"
               "  --cloud-host 主机   固件服务的主机名\n"
               "  --cloud-port 端口   固件服务的端口 (默认 2936)\n"
               "  --account 账号      登录账号 (密码不是选项: 取自 TARVEL_CLOUD_PASSWORD,\n"
               "                      其次是系统密钥环, 再次是默认的访客密码)\n"
               "  --link-port 端口    本机链接服务的端口 (默认 8987)\n"
               "  --serial 路径       使用此串口, 不自动查找\n"
               "  --debug-builds      同时列出调试版本\n"
               "  --timeout 秒        等待适配器、设备、登录和固件列表的时间 (默认 30)\n"
               "  --yes               不询问, 直接确认\n"
               "  --json              以 JSON 输出\n"
               "  --help, --version\n"
               "\n"
               "退出码: 0 成功; 1 更新失败或未取得固件; 2 用法错误或版本不在列表中;\n"
               "        3 等待超时; 4 用户取消\n";
    return "Usage: tarvel-cli [options] status | list | describe VERSION | flash VERSION\n"
           "\n"
           "  status            wait for the adapter and a device; print model and version\n"
           "  list              the builds that fit the connected device, newest first\n"
           "  describe VERSION  print the build's description\n"
           "  flash VERSION     write that build into the device (VERSION as 1.2.3 or 1.02.03)\n"
           "\n"
           "Options:\n"
           "  --cloud-host HOST   host of the firmware service\n"
           "  --cloud-port PORT   port of the firmware service (default 2936)\n"
           "  --account NAME      login account (the password is no option: it comes from\n"
           "                      TARVEL_CLOUD_PASSWORD, else the system keyring, else\n"
           "                      the guest password that is the default)\n"
           "  --link-port PORT    port of the local link service (default 8987)\n"
           "  --serial PATH       use this serial port instead of looking for one\n"
           "  --debug-builds      list debug builds too\n"
           "  --timeout SECONDS   wait this long for the adapter, the device, the login\n"
           "                      and the catalogue (default 30)\n"
           "  --yes               confirm the change without asking\n"
           "  --json              machine-readable output: list as one JSON array, flash\n"
           "                      as one JSON object a line\n"
           "  --help, --version\n"
           "\n"
           "Exit status: 0 success; 1 the change failed or the package was refused;\n"
           "2 usage error or version not in the catalogue; 3 timed out waiting for the\n"
           "adapter, the device, the service or the catalogue; 4 declined by the user.\n"
           "\n"
           "Environment: TARVEL_CLOUD_HOST, TARVEL_CLOUD_PORT, TARVEL_CLOUD_ACCOUNT,\n"
           "TARVEL_CLOUD_PASSWORD, TARVEL_LINK_PORT, TARVEL_SERIAL_PORT override the\n"
           "settings for one run; an option overrides the variable of the same setting,\n"
           "even one whose value would be refused.\n";
}
