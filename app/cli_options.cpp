/*
 * Turns the program's arguments into a CliOptions, lays the given ones over the settings, and
 * holds the help text. ParseCliOptions walks the arguments once, sorting them into plain words and
 * options; a value goes through SetValue, which checks it and stores it. Only after that walk are
 * the command, its options and its word count checked against each other, so options may stand
 * before or after the command. An empty string means success throughout, and other text is the
 * message to show. ApplyCliOptions relies on those checks and makes none of its own.
 */
#include "app/cli_options.h"

#include <cerrno>
#include <cstdlib>

#include "app/settings_store.h"
#include "link/adapter_selector.h"

namespace {

// Options that take a value, as "--name VALUE" or "--name=VALUE".
const char* const kValueOptions[] = {"--cloud-host", "--cloud-port", "--account", "--link-port", "--serial",
                                     "--timeout",    "--file",       "--output",  "--type",      "--hw",
                                     "--limit",      "--log",        "--count",   "--adapter"};

// A whole number in [0, max], decimal or 0x-hexadecimal (hardware versions
// are often written in hex, as the simulator and the controller's label do).
bool ParseNumber(const std::string& text, unsigned long max, unsigned long* out) {
    // strtoul would take a sign or a leading blank by itself. A minus is the worst of them,
    // because the result is negated in unsigned arithmetic: with a 64-bit unsigned long,
    // "-18446744073709551615" comes back as 1, with no error and within range.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    // The base is chosen here and not left to strtoul's base 0, which reads a leading zero as
    // octal: "010" is 10, not 8, and "0x1F" is 31. A bare "0x" is too short to count as
    // hexadecimal, so decimal parsing stops at the x and the text is refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    // strtoul sets errno on overflow but never clears it, so an older error would make a good
    // number look bad.
    errno = 0;
    const unsigned long v = std::strtoul(text.c_str(), &end, hex ? 16 : 10);
    // Three refusals: a number too large for unsigned long (errno), anything left after the
    // digits, as in "12a", or no digits at all, as in "abc", where end stays at the start, and a
    // value above max. *out is left untouched in each case.
    if (errno != 0 || *end != '\0' || v > max) return false;
    *out = v;
    return true;
}

// Decides whether ParseCliOptions takes the next argument as a value. A new option with a value
// needs an entry in kValueOptions and a branch in SetValue: without the entry it is reported as
// unknown, and without the branch its value is dropped with no message.
bool TakesValue(const std::string& name) {
    for (const char* o : kValueOptions)
        if (name == o) return true;
    return false;
}

// Checks one value and stores it in the field of its option; returns "" or the problem with the
// option's name in front. Each branch writes to *o only after its check has passed. Giving an
// option twice keeps the later value, except for --adapter, which collects them.
std::string SetValue(const std::string& name, const std::string& value, CliOptions* o) {
    std::string problem;
    if (name == "--cloud-host") {
        problem = CheckHost(value);
        if (problem.empty()) o->cloudHost = value;
    } else if (name == "--cloud-port" || name == "--link-port") {
        uint16_t port = 0;
        problem = CheckPort(value, &port);
        // The conditional picks the field itself, not a copy of it, so the assignment lands in
        // cloudPort or linkPort. A port that was refused leaves that field unset, as if the option
        // had not been given.
        if (problem.empty()) (name == "--cloud-port" ? o->cloudPort : o->linkPort) = port;
    } else if (name == "--account") {
        problem = CheckLoginText("account", value);
        if (problem.empty()) o->account = value;
    } else if (name == "--serial") {
        if (value.empty()) problem = "The serial port path is empty.";
        else o->serialPath = value;
    } else if (name == "--adapter") {
        // Blanks around it are no part of it (a value pasted from a table).
        const size_t first = value.find_first_not_of(" \t");
        const size_t last = value.find_last_not_of(" \t");
        // For " 1-2.3 " first is 1 and last is 5, so 5 characters are kept: "1-2.3". A value of
        // blanks alone has no first character to keep; it becomes "" here, which avoids a substr
        // call with npos and is refused as empty below.
        const std::string selector = first == std::string::npos ? "" : value.substr(first, last - first + 1);
        AdapterSelector parsed;
        // Parsing serves only as a check at this point: parsed is dropped, and the selector is
        // kept as text for the settings, so a malformed one is reported as a usage error before
        // any command starts.
        if (selector.empty()) problem = "The adapter selector is empty.";
        else problem = ParseAdapterSelector(selector, &parsed);
        // Appended rather than assigned, since line takes one selector for each run.
        // ParseCliOptions refuses a second one for the other commands once it knows which command
        // was given.
        if (problem.empty()) o->adapters.push_back(selector);
    } else if (name == "--log") {
        if (value.empty()) problem = "The log file name is empty.";
        else o->logFile = value;
    } else if (name == "--file" || name == "--output") {
        if (value.empty()) problem = "The file name is empty.";
        else (name == "--file" ? o->packageFile : o->output) = value;
    } else if (name == "--type" || name == "--hw") {
        const bool type = name == "--type";
        unsigned long v = 0;
        // Both limits, 255 and 0x0FFF (4095), fit in uint16_t, so the cast below loses nothing.
        // "--hw 0x12" stores 18, and "--hw 0x1000" is 4096 and is refused.
        if (!ParseNumber(value, type ? 255 : 0x0FFF, &v))
            problem = type ? "The device type must be a number from 0 to 255."
                           : "The hardware version must be a number from 0 to 4095 (or 0x0 to 0xFFF).";
        else (type ? o->deviceType : o->hardwareVersion) = static_cast<uint16_t>(v);
    } else if (name == "--count") {
        unsigned long v = 0;
        // Zero is refused because a count of 0 in CliOptions already means that no --count was
        // given; accepting it would turn "--count 0" into a run without an end. --limit refuses 0
        // for the same reason, as 0 there stands for every record.
        if (!ParseNumber(value, 1000000, &v) || v == 0) problem = "The count must be a number from 1 to 1000000.";
        else o->count = static_cast<unsigned>(v);
    } else if (name == "--limit") {
        unsigned long v = 0;
        if (!ParseNumber(value, 1000000, &v) || v == 0) problem = "The limit must be a number from 1 to 1000000.";
        else o->limit = v;
    } else if (name == "--timeout") {
        char* end = nullptr;
        const long seconds = std::strtol(value.c_str(), &end, 10);
        // errno is not needed here: on overflow strtol returns LONG_MAX or LONG_MIN, and both fall
        // outside 1 to 86400. The upper bound also keeps the cast to int exact. "30s" is refused
        // because end stops at the s.
        if (value.empty() || *end != '\0' || seconds < 1 || seconds > 86400)
            problem = "The time-out must be a number of seconds from 1 to 86400.";
        else o->timeoutSeconds = static_cast<int>(seconds);
    }
    // The name in front tells the user which option is meant, as in "--limit: The limit must be a
    // number from 1 to 1000000."
    return problem.empty() ? "" : name + ": " + problem;
}

}  // namespace

// Expects a fresh CliOptions: fields are set but never reset, and adapters is only appended to.
// The first problem found ends the parsing, and what was stored before it stays in *o, so the
// caller must not use the options after a non-empty result.
std::string ParseCliOptions(const std::vector<std::string>& args, CliOptions* o) {
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Whatever does not start with a dash is a word, and so are an empty argument and a lone
        // "-". The first word becomes the command and the second its VERSION, wherever the options
        // stand between them.
        if (a.size() < 2 || a[0] != '-' || a == "-") {
            words.push_back(a);
            continue;
        }
        std::string name = a, value;
        // Only the first equals sign splits, so a value may contain more of them: "--file=a=b.zip"
        // gives the name "--file" and the value "a=b.zip".
        const size_t eq = a.find('=');
        // Kept apart from the value itself, because "--file=" does have a value, an empty one. It
        // must reach SetValue and be refused there, and not swallow the next argument instead.
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        if (TakesValue(name)) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) return name + " needs a value.";
                // The next argument is the value whatever it looks like, even with a dash in
                // front: "--timeout -5" gets as far as the range check and is refused there.
                // Advancing i keeps the loop from reading it again as a word or an option.
                value = args[++i];
            }
            const std::string problem = SetValue(name, value, o);
            if (!problem.empty()) return problem;
            continue;
        }
        // Reached only by options outside kValueOptions. Without this, "--json=no" would switch
        // JSON on, since the comparisons below look at the name alone.
        if (inlineValue) return name + " takes no value.";
        if (name == "--debug-builds") o->debugBuilds = true;
        else if (name == "--yes" || name == "-y") o->yes = true;
        else if (name == "--json") o->json = true;
        else if (name == "--verbose") o->verbose = true;
        else if (name == "--trace") o->trace = true;
        else if (name == "--repeat") o->repeat = true;
        else if (name == "--help" || name == "-h") o->help = true;
        else if (name == "--version") o->showVersion = true;
        else if (name == "--password")
            return "There is no --password option: the password is read from TARVEL_CLOUD_PASSWORD or the "
                   "system keyring.";
        else return "Unknown option " + name + ".";
    }
    // Help and version need no command, so they leave before the checks that ask for one. The
    // caller must look at these two flags first, because command is still empty here although the
    // result is "". A bad option anywhere in the arguments is still reported ahead of them.
    if (o->help || o->showVersion) return "";
    if (words.empty()) return "No command given.";
    o->command = words[0];
    const std::string& c = o->command;
    if (c != "status" && c != "list" && c != "describe" && c != "flash" && c != "download" && c != "history" &&
        c != "adapters" && c != "line")
        return "Unknown command " + c + ".";
    // The options that belong to one command only.
    if (!o->packageFile.empty() && c != "flash" && c != "line") return "--file belongs to flash and line.";
    // An empty string stands for "not given" in this check and in the one for --file. That holds
    // because SetValue refuses empty file names, so a field left empty cannot hide an option that
    // was typed.
    if (!o->output.empty() && c != "download") return "--output belongs to download.";
    // This asks whether the optionals are set, not whether their numbers are non-zero: "--type 0"
    // is a valid device type and is still refused with any command but download.
    if ((o->deviceType || o->hardwareVersion) && c != "download") return "--type and --hw belong to download.";
    if (o->limit && c != "history") return "--limit belongs to history.";
    if (o->repeat && c != "flash") return "--repeat belongs to flash (line repeats by itself).";
    if (o->count && !o->repeat && c != "line") return "--count belongs to flash --repeat and line.";
    if (o->adapters.size() > 1 && c != "line") return "--adapter is given once, except to line (one run per adapter).";
    // Both name the port to open: which one was meant cannot be told.
    if (!o->adapters.empty() && o->serialPath) return "--adapter and --serial both name the port: give one.";
    // Reached when line was given --serial without any --adapter; the two together were refused
    // just above.
    if (c == "line" && o->serialPath) return "line takes --adapter for each port, not --serial.";
    // A package file takes the place of VERSION, so for flash and line it decides how many words
    // are expected. The other commands cannot get here with --file, which was refused for them
    // earlier.
    const bool fromFile = (c == "flash" || c == "line") && !o->packageFile.empty();
    const bool needsVersion = (c == "describe" || c == "flash" || c == "download" || c == "line") && !fromFile;
    // The command itself counts as a word. "flash 1.2.3" has the 2 expected; "flash --file a.zip"
    // has the 1 expected, as the file name went to its option. "flash 1.2.3 --file a.zip" has 2
    // where 1 is expected and gets the "not both" message, and "list 1.2.3" gets "Too many
    // arguments".
    const size_t expected = needsVersion ? 2 : 1;
    const bool takesFile = c == "flash" || c == "line";
    // words holds at least the command by now, so too few can only mean that a VERSION is missing.
    // This check also makes the later access to words[1] valid.
    if (words.size() < expected) return c + " needs a VERSION" + (takesFile ? " or --file FILE." : ".");
    if (words.size() > expected)
        return fromFile ? c + " takes a VERSION or --file FILE, not both." : "Too many arguments after " + c + ".";
    // Kept exactly as typed; its form is not checked here, so "1.2.3" and "1.02.03" are still
    // different strings at this point.
    if (needsVersion) o->version = words[1];
    if (c == "download") {
        if (o->output.empty()) return "download needs --output FILE.";
        // Comparing has_value() finds the case where exactly one was given; the numbers play no
        // part. "--type 0 --hw 0" passes as a pair, and "--type 5" alone is refused, since half a
        // device cannot be looked up.
        if (o->deviceType.has_value() != o->hardwareVersion.has_value())
            return "--type and --hw go together: give both, or neither to use the connected controller.";
    }
    return "";
}

// Overwrites what the settings already hold, so it belongs after they have been loaded; loading
// them later would undo the options. Options that were not given leave their setting as it is.
// Values are copied without a check, which relies on ParseCliOptions having returned "".
void ApplyCliOptions(const CliOptions& o, TarvelSettings* s) {
    if (o.cloudHost) s->cloudHost = *o.cloudHost;
    if (o.cloudPort) s->cloudPort = *o.cloudPort;
    if (o.account) s->cloudAccount = *o.account;
    if (o.linkPort) s->link.linkServicePort = *o.linkPort;
    // --serial names the port for this run: a stored adapter choice would
    // otherwise win over it.
    if (o.serialPath) {
        s->link.serialPort = *o.serialPath;
        // The assignment of an adapter further down cannot bring a choice back in the same call,
        // because ParseCliOptions refuses --serial together with --adapter.
        s->link.adapter.clear();
    }
    // line gives each of its runs one adapter of its own.
    if (o.adapters.size() == 1 && o.command != "line") s->link.adapter = o.adapters.front();
}

// Returns a string literal, valid for the whole run and not to be freed. The ranges and defaults
// in both texts are typed by hand: a change to a limit in SetValue, to kDefaultTimeoutSeconds or
// to the exit statuses has to be repeated in the Chinese and the English text.
const char* CliUsage(bool chinese) {
    if (chinese)
        return "用法: tarvel-cli [选项] status | list | describe 版本 | flash 版本\n"
               "       tarvel-cli [选项] flash --file 文件\n"
               "       tarvel-cli [选项] flash 版本|--file 文件 --repeat [--count 个数]\n"
               "       tarvel-cli [选项] download 版本 --output 文件 [--type 类型 --hw 硬件版本]\n"
               "       tarvel-cli history [--json] [--limit 条数] [--adapter 适配器]\n"
               "       tarvel-cli [选项] adapters [--json]\n"
               "       tarvel-cli [选项] line 版本|--file 文件 [--count 个数] [--adapter 适配器]...\n"
               "\n"
               "  status            等待适配器和设备, 显示型号和版本\n"
               "  list              列出适合所连设备的固件 (最新的在前)\n"
               "  describe 版本     显示该固件的说明\n"
               "  flash 版本        把该固件写入设备 (版本写作 1.2.3 或 1.02.03)\n"
               "  flash --file 文件 把固件包文件写入设备, 无需固件服务; 文件先经校验,\n"
               "                    其设备类型和硬件版本须与所连设备相同\n"
               "  download 版本     从固件服务下载该固件, 存为固件包文件 (--output)\n"
               "                    --type 和 --hw 指定设备, 无需连接适配器\n"
               "  history           列出记录的每次更新 (最新的在后)\n"
               "  flash ... --repeat  生产线: 逐个更新控制器。每次更新后等待该控制器离开总线、\n"
               "                    下一个 (标识不同) 接入; 只询问一次 (--yes 则不问); 本次\n"
               "                    已成功更新的控制器被跳过; 每个一行小结, 最后一行总结。\n"
               "                    --count 个数: 更新这么多个后结束; 否则按 Ctrl+C 结束\n"
               "  adapters          列出本机的每个适配器 (HID 和串口): 类型、USB 端口路径、\n"
               "                    USB 序列号、设备节点, 以及当前用户现在能否打开它\n"
               "                    (可用、无权限、被其他程序占用、无法打开)\n"
               "  line 版本         多个适配器并行的生产线: 每个 --adapter (未给出时为\n"
               "                    adapters 列为可用的每一个) 各运行一个\n"
               "                    tarvel-cli --adapter 适配器 flash 版本 --repeat; 每行输出前\n"
               "                    加上适配器的端口, 最后对全部适配器作一行总结。只询问一次\n"
               "\n"
               "选项:\n"
               "  --cloud-host 主机   固件服务的主机名\n"
               "  --cloud-port 端口   固件服务的端口 (默认 2936)\n"
               "  --account 账号      登录账号 (密码不是选项: 取自 TARVEL_CLOUD_PASSWORD,\n"
               "                      其次是系统密钥环, 再次是默认的访客密码)\n"
               "  --link-port 端口    本机链接服务的端口 (默认 8987)\n"
               "  --serial 路径       使用此串口, 不自动查找\n"
               "  --adapter 适配器    本机有多个适配器时只用这一个: USB 端口路径 (如 1-2.3,\n"
               "                      Windows 上为位置路径)、USB 序列号、设备节点 (/dev/hidraw3、\n"
               "                      /dev/ttyACM0、COM5) 或链接服务的 tcp:端口。符合多个适配器\n"
               "                      时为用法错误; 一个都不符合时等待它出现。line 可给出多次\n"
               "  --debug-builds      同时列出调试版本\n"
               "  --timeout 秒        每一次等待各自的上限 (默认 30): 等适配器, 等设备报出身份,\n"
               "                      等固件服务的登录应答, 等固件列表, 等固件说明, 等固件包\n"
               "                      (直到开始写入)。不受其限: 确认提问, 写入本身 (每一步\n"
               "                      各有上限), --repeat 时等待下一个控制器\n"
               "  --yes, -y           不询问, 直接确认\n"
               "  --json              以 JSON 输出 (见 man tarvel-cli 的 JSON OUTPUT): 每个命令\n"
               "                      一个文档, flash 每行一个对象; 每条文字旁有固定的 \"code\"\n"
               "  --verbose           把日志 (各阶段、决定、重试、所用链接) 写到标准错误\n"
               "  --trace             同上, 另加每一次链接事务和每个服务帧头 (从不含密码)\n"
               "  --log 文件          把日志追加到该文件, 而非标准错误 (无 --trace 时为\n"
               "                      --verbose 级别)\n"
               "  --file 文件         flash: 要写入的固件包文件\n"
               "  --output 文件       download: 要写入的固件包文件 (先写临时文件, 再改名)\n"
               "  --type 类型         download: 设备类型 (0 到 255)\n"
               "  --hw 硬件版本       download: 硬件版本 (0 到 4095, 或 0x 开头的十六进制)\n"
               "  --limit 条数        history: 只列出最新的这么多条\n"
               "  --repeat            flash: 一个接一个地更新控制器 (见上)\n"
               "  --count 个数        flash --repeat 和 line 的每个适配器: 更新这么多个控制器后结束\n"
               "  --help, -h, --version\n"
               "\n"
               "固件包文件是 zip 压缩包, 内含 manifest.json (格式版本、设备类型、硬件版本、\n"
               "固件版本、来源及两个映像的长度和 SHA-256)、firmware.bin 和 resource.bin\n"
               "(资源映像不为空时)。损坏或被改动的文件会被拒绝, 不会写入设备。\n"
               "更新记录保存在 $XDG_STATE_HOME/tarvel/history.jsonl\n"
               "(默认 ~/.local/state/tarvel/; Windows 上为 %LOCALAPPDATA%\\Tarvel\\)。\n"
               "\n"
               "退出码: 0 成功; 1 更新失败、未取得固件或固件包被拒绝; 2 用法错误、设置无效、\n"
               "        未设置账号或密码, 或版本不在列表中; 3 等待超时, 或固件列表出错; 4 用户取消;\n"
               "        5 固件服务拒绝登录; 128+N 被信号 N 结束 (Ctrl+C 为 130, SIGTERM 为 143)。\n"
               "        --repeat: 每个控制器都成功时为 0, 否则为 1; 两次更新之间按 Ctrl+C\n"
               "        结束时同样如此, 更新中途被中断则为 128+N。line: 每个适配器的运行都为 0\n"
               "        时为 0; 都以同一退出码失败时为该退出码; 否则为 1; 没有可用的适配器为 3\n"
               "\n"
               "环境变量: TARVEL_CLOUD_HOST、TARVEL_CLOUD_PORT、TARVEL_CLOUD_ACCOUNT、\n"
               "TARVEL_CLOUD_PASSWORD、TARVEL_LINK_PORT、TARVEL_SERIAL_PORT、TARVEL_ADAPTER 仅在本次运行中\n"
               "覆盖设置; 选项优先于同一设置的环境变量, 即使该变量的值会被拒绝。\n"
               "LC_ALL、LC_MESSAGES、LANG (取第一个已设置的): zh_CN、zh_HK 及除 zh_TW、zh_SG、\n"
               "zh_MO 外的其他 zh 区域为中文, 其余为英文。\n"
               "XDG_CONFIG_HOME (默认 ~/.config): 设置文件 tarvel/tarvel.ini 所在处。\n"
               "XDG_STATE_HOME (默认 ~/.local/state): 更新记录所在处。\n";
    // The adjacent literals join into one string, so each line needs its own \n and no comma may
    // come between them. Both texts contain bare percent signs, as in %LOCALAPPDATA%, so they must
    // be printed as plain strings and never passed as a printf format.
    return "Usage: tarvel-cli [options] status | list | describe VERSION | flash VERSION\n"
           "       tarvel-cli [options] flash --file FILE\n"
           "       tarvel-cli [options] flash VERSION|--file FILE --repeat [--count N]\n"
           "       tarvel-cli [options] download VERSION --output FILE [--type N --hw N]\n"
           "       tarvel-cli history [--json] [--limit N] [--adapter SELECTOR]\n"
           "       tarvel-cli [options] adapters [--json]\n"
           "       tarvel-cli [options] line VERSION|--file FILE [--count N] [--adapter SELECTOR]...\n"
           "\n"
           "  status            wait for the adapter and a device; print model and version\n"
           "  list              the builds that fit the connected device, newest first\n"
           "  describe VERSION  print the build's description\n"
           "  flash VERSION     write that build into the device (VERSION as 1.2.3 or 1.02.03)\n"
           "  flash --file FILE write a package file into the device, with no service at\n"
           "                    all; the file is verified first, and its device type and\n"
           "                    hardware version must be the connected device's\n"
           "  download VERSION  fetch that build from the service into a package file\n"
           "                    (--output); --type and --hw name the device, so that no\n"
           "                    adapter is needed\n"
           "  history           every change recorded, newest last\n"
           "  flash ... --repeat  a production line: one controller after another. After\n"
           "                    each change, wait for it to leave the bus and the next one\n"
           "                    (another identifier) to arrive; the question is asked once\n"
           "                    (not at all with --yes); a controller changed well in this\n"
           "                    run is skipped; a line per unit and a summary at the end.\n"
           "                    --count N ends after N units, else Ctrl+C ends the run\n"
           "  adapters          every adapter of this host, HID and serial: its kind, USB\n"
           "                    port path, USB serial number, node, and whether this user\n"
           "                    can open it now (ok, permission, held, error)\n"
           "  line VERSION      a production line on several adapters side by side: one\n"
           "                    tarvel-cli --adapter SELECTOR flash VERSION --repeat for\n"
           "                    each --adapter (with none, each adapter listed as ok);\n"
           "                    every line it prints comes with the adapter's port in\n"
           "                    front, and one summary over all adapters ends the line.\n"
           "                    The question is asked once for all\n"
           "\n"
           "Options:\n"
           "  --cloud-host HOST   host of the firmware service\n"
           "  --cloud-port PORT   port of the firmware service (default 2936)\n"
           "  --account NAME      login account (the password is no option: it comes from\n"
           "                      TARVEL_CLOUD_PASSWORD, else the system keyring, else\n"
           "                      the guest password that is the default)\n"
           "  --link-port PORT    port of the local link service (default 8987)\n"
           "  --serial PATH       use this serial port instead of looking for one\n"
           "  --adapter SELECTOR  with several adapters on one host, use this one only: a\n"
           "                      USB port path (1-2.3; on Windows the location path), a\n"
           "                      USB serial number, a node (/dev/hidraw3, /dev/ttyACM0,\n"
           "                      COM5) or tcp:PORT for a link service. One that names\n"
           "                      several adapters is a usage error; one that names none\n"
           "                      is waited for. line takes it once per adapter\n"
           "  --debug-builds      list debug builds too\n"
           "  --timeout SECONDS   the bound of each wait on its own (default 30): for the\n"
           "                      adapter, for the device to identify itself, for the\n"
           "                      service's answer to the login, for the catalogue, for a\n"
           "                      description, and for the package until its write\n"
           "                      begins. Not bounded by it: the question, the write\n"
           "                      itself (each of its steps has its own bound), and with\n"
           "                      --repeat the wait for each controller\n"
           "  --yes, -y           confirm the change without asking\n"
           "  --json              machine-readable output (man tarvel-cli: JSON OUTPUT):\n"
           "                      one document a command, flash one object a line; a\n"
           "                      stable \"code\" beside every text\n"
           "  --file FILE         flash: the package file to write\n"
           "  --output FILE       download: the package file to write (a temporary file,\n"
           "                      then renamed)\n"
           "  --type N            download: the device type (0 to 255)\n"
           "  --hw N              download: the hardware version (0 to 4095, or 0x0 to 0xFFF)\n"
           "  --limit N           history: only the newest N records\n"
           "  --repeat            flash: one controller after another (see above)\n"
           "  --count N           flash --repeat, and each adapter's run of line: end after\n"
           "                      N units\n"
           "  --verbose           the log on standard error: phases, decisions, retries,\n"
           "                      which link was taken\n"
           "  --trace             the log with every link transaction and every service\n"
           "                      frame header too (never a password)\n"
           "  --log FILE          append the log to FILE instead of standard error (at the\n"
           "                      --verbose level unless --trace is given)\n"
           "  --help, -h, --version\n"
           "\n"
           "A package file is a zip archive of manifest.json (format version, device type,\n"
           "hardware version, build version, origin, and the length and SHA-256 of each\n"
           "image), firmware.bin and, when not empty, resource.bin. A damaged or altered\n"
           "file is refused and nothing is written. Changes are recorded in\n"
           "$XDG_STATE_HOME/tarvel/history.jsonl (default ~/.local/state/tarvel/; on\n"
           "Windows %LOCALAPPDATA%\\Tarvel\\).\n"
           "\n"
           "Exit status: 0 success; 1 the change failed, or the package or package file\n"
           "was refused; 2 usage error, refused setting, empty account or password, or\n"
           "version not in the catalogue; 3 timed out waiting for the adapter, the\n"
           "device, the service, the catalogue or the package, or the service answered\n"
           "the catalogue request with an error; 4 declined by the user; 5 the service\n"
           "refused the login; 128+N ended by signal N (130 for Ctrl+C, 143 for SIGTERM).\n"
           "With --repeat: 0 when every unit succeeded, else 1, also when Ctrl+C ends\n"
           "the run between two units; 128+N when a signal cut a change short. line: 0\n"
           "when every adapter's run ended with 0; their status when all failed alike;\n"
           "else 1; 3 when no adapter can be used.\n"
           "\n"
           "Environment: TARVEL_CLOUD_HOST, TARVEL_CLOUD_PORT, TARVEL_CLOUD_ACCOUNT,\n"
           "TARVEL_CLOUD_PASSWORD, TARVEL_LINK_PORT, TARVEL_SERIAL_PORT, TARVEL_ADAPTER\n"
           "override the settings for one run; an option overrides the variable of the\n"
           "same setting, even one whose value would be refused. LC_ALL, LC_MESSAGES,\n"
           "LANG (the first set wins): Chinese for zh_CN, zh_HK and any other zh locale\n"
           "but zh_TW, zh_SG and zh_MO; English otherwise. XDG_CONFIG_HOME (default\n"
           "~/.config): where tarvel/tarvel.ini is. XDG_STATE_HOME (default\n"
           "~/.local/state): where the history is kept.\n";
}
