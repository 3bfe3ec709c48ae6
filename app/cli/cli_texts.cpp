/*
 * Turns a text identifier into what the user reads, in the language chosen, and into the code that
 * scripts read. The table below pairs each identifier with its code and its wording; one lookup
 * gives the wording, another the code, and the printing functions put arguments into the wording.
 * CliSession::Say takes both, shows the text and keeps the pair for the JSON result or error
 * document. The usage text is built apart from the table, as one long string for each language
 * with passages for the operating system set in between. Nothing here changes state, so calls need
 * no order among themselves.
 */
#include "app/cli/cli_texts.h"

#include "app/language.h"

#include <cstdio>

namespace {

// One row of the table, filled by position. Three of the four fields have the same pointer type,
// so the compiler accepts a row whose code and wording are swapped, and the mistake shows only in
// the output. The two wordings of a row are filled from one argument list: their conversions must
// agree in number, type and order. The history-skipped row, for instance, takes a count and then a
// file in both, though the sentences around them are built differently.
struct Pair {
    // The key of both lookups. A row's place in the table has no meaning, but an identifier should
    // have one row only: the lookups stop at the first match, so a second row would have no
    // effect.
    CliText id;
    // Not unique: a script learns the kind of event, not the exact wording. Declined and
    // DeclinedNoTerminal share "declined", TimeoutAdapter and TimeoutSelectedAdapter share
    // "timeout-adapter", and the refusals of a command line share "usage". An empty code stands in
    // rows such as labels and table headings, which are parts of other output. A text given to Say
    // needs a code of its own, because the code goes into the JSON output.
    const char* code;  // stable, for scripts: the same in both languages
    // Set in every row, as it must be: it is the text that remains when the next field is null. It
    // is a printf format, so a literal percent sign is doubled, as in the StageBytes row, where 40
    // of 100 bytes read "40%".
    const char* english;
    // Null is left to Pick to resolve; the lookup passes both pointers on as they are. A row with
    // null needs no translation kept in step, which is how the refusals of a command line are
    // held.
    const char* chinese;  // nullptr: the English text in both languages
};

// printf formats; the arguments are named in each line's comment. The
// codes are an interface (the JSON output carries them): never renamed.
constexpr Pair kTexts[] = {
    {CliText::TimeoutAdapter, "timeout-adapter", "Timed out waiting for the Vexilo adapter.", "等待 Vexilo 适配器超时。"},
    {CliText::TimeoutDevice, "timeout-device", "Timed out waiting for a device on the Vexilo.", "等待 Vexilo 上的设备超时。"},
    // host, port
    {CliText::TimeoutService, "timeout-service", "Timed out waiting for the firmware service at %s:%u.", "等待固件服务 %s:%u 超时。"},
    // account
    {CliText::LoginRefused, "login-refused", "The firmware service refused the login of account \"%s\".",
     "固件服务拒绝了账号 \"%s\" 的登录。"},
    {CliText::TimeoutCatalogue, "timeout-catalogue", "Timed out waiting for the firmware catalogue.", "等待固件列表超时。"},
    // result
    {CliText::CatalogueError, "catalogue-error", "The firmware service answered the catalogue request with error %d.",
     "固件服务对固件列表请求返回错误 %d。"},
    // version
    {CliText::NotInCatalogue, "not-in-catalogue", "Version %s is not in the catalogue of this device.", "版本 %s 不在此设备的固件列表中。"},
    // version
    {CliText::BadVersion, "bad-version", "VERSION \"%s\" must read like 1.2.3 or 1.02.03.", "版本 \"%s\" 应写作 1.2.3 或 1.02.03。"},
    {CliText::TimeoutDescription, "timeout-description", "Timed out waiting for the description.", "等待固件说明超时。"},
    {CliText::TimeoutPackage, "timeout-package", "Timed out waiting for the firmware package.", "等待固件包超时。"},
    {CliText::Declined, "declined", "Cancelled: nothing was written.", "已取消: 未写入任何内容。"},
    {CliText::DeclinedNoTerminal, "declined",
     "Cancelled: nothing was written. The question had no terminal to be answered on: --yes confirms the change.",
     "已取消: 未写入任何内容。没有可回答提问的终端: 加 --yes 即可确认更新。"},
    {CliText::InterruptedWrite, "interrupted-write",
     "Interrupted during the firmware change: the controller may be left in its boot loader. "
     "Running the same change again recovers it.",
     "固件更新过程中被中断: 控制器可能停留在引导程序中。再次执行同一更新即可恢复。"},
    {CliText::InterruptedResource, "interrupted-resource",
     "Interrupted while the resource image was written: the firmware is complete, the resource image is not. "
     "Running the same change again writes it.",
     "写入资源时被中断: 固件已完整写入, 资源未写完。再次执行同一更新即可写入。"},
    {CliText::Interrupted, "interrupted", "Interrupted.", "已中断。"},
    // where, problem
    {CliText::SettingsWarning, "setting-ignored", "Setting ignored (%s)", "已忽略设置 (%s)"},
    // file, why
    {CliText::PackageRefused, "package-refused", "Package file %s refused: %s", "固件包文件 %s 被拒绝: %s"},
    // file, version, device type, hardware version, firmware bytes, resource bytes, sha256
    {CliText::PackageWritten, "package-written",
     "Wrote %s: version %s for device type %u, hardware version %u; firmware %u bytes, resource %u bytes; "
     "SHA-256 %s",
     "已写入 %s: 版本 %s, 设备类型 %u, 硬件版本 %u; 程序 %u 字节, 资源 %u 字节; SHA-256 %s"},
    // firmware bytes, resource bytes, catalogue firmware bytes, catalogue resource bytes
    {CliText::PackageSizeMismatch, "package-size-mismatch",
     "The service sent images of %u and %u bytes where the catalogue lists %u and %u: nothing was written.",
     "固件服务发送的映像为 %u 和 %u 字节, 而固件列表为 %u 和 %u 字节: 未写入任何内容。"},
    // history file
    {CliText::NoHistory, "no-history", "No changes recorded yet (%s).", "尚无更新记录 (%s)。"},
    // adapter, history file
    {CliText::NoHistoryOfAdapter, "no-history-of-adapter", "No change recorded matches the adapter %s (%s).",
     "没有与适配器 %s 相符的更新记录 (%s)。"},
    // count, history file
    {CliText::HistorySkipped, "history-skipped", "%u line(s) of %s are no records and were skipped.", "已跳过 %u 行非记录内容 (%s)。"},
    // why (the system's words, with the file)
    {CliText::HistoryUnreadable, "history-unreadable", "The history cannot be read: %s.", "无法读取更新记录: %s。"},
    {CliText::HistoryNoPlace, "history-no-place",
     "The history has no place: no folder for it is known (HOME and XDG_STATE_HOME are unset or not absolute "
     "and the user database names no home folder; on Windows, LOCALAPPDATA is unset).",
     "更新记录没有存放位置: 找不到其文件夹 (HOME 和 XDG_STATE_HOME 未设置或不是绝对路径, 用户数据库中也没有主目录; "
     "Windows 上未设置 LOCALAPPDATA)。"},
    // folder
    {CliText::NoOutputFolder, "no-output-folder", "--output: the folder %s does not exist: nothing was fetched.",
     "--output: 文件夹 %s 不存在: 未下载任何内容。"},
    {CliText::ModelLabel, "", "Model:", "型号:"},
    {CliText::FirmwareLabel, "", "Firmware:", "固件:"},
    {CliText::IdentifierLabel, "", "Identifier:", "标识:"},
    {CliText::NextUnit, "next-unit",
     "Take the controller off the bus and connect the next one (Ctrl+C ends the run).",
     "请取下此控制器并连接下一个 (按 Ctrl+C 结束)。"},
    // identifier
    {CliText::UnitSkipped, "unit-skipped", "Skipped: controller %s was already changed in this run.",
     "已跳过: 控制器 %s 在本次运行中已更新。"},
    // unit number, identifier, model, version before, version after, result, seconds
    {CliText::UnitLine, "unit", "Unit %u: %s  %s  %s -> %s  %s  %.1f s", "第 %u 个: %s  %s  %s -> %s  %s  %.1f 秒"},
    {CliText::UnitOk, "", "ok", "成功"},
    {CliText::UnitFailed, "", "failed", "失败"},
    // ok, failed, skipped
    {CliText::Summary, "summary", "Units: %u ok, %u failed, %u skipped.", "控制器: 成功 %u 个, 失败 %u 个, 跳过 %u 个。"},
    // selector, count, the adapters it matches
    {CliText::AdapterAmbiguous, "adapter-ambiguous",
     "The adapter %s matches %u adapters (%s): choose one by its USB port path or its node "
     "(tarvel-cli adapters lists them).",
     "适配器 %s 符合 %u 个适配器 (%s): 请按 USB 端口路径或设备节点选择其中一个 (tarvel-cli adapters 会列出它们)。"},
    // selector
    {CliText::AdapterWaiting, "adapter-waiting", "No adapter plugged in matches %s: waiting for it.",
     "没有已连接的适配器符合 %s: 正在等待。"},
    // selector
    {CliText::TimeoutSelectedAdapter, "timeout-adapter", "Timed out waiting for the Vexilo adapter %s.",
     "等待 Vexilo 适配器 %s 超时。"},
    // selector, what it is (one of the five below)
    {CliText::AdapterNotADevice, "adapter-not-a-device",
     "The adapter %s is %s, not a serial port or a HID device: it can never be an adapter.",
     "适配器 %s 是%s, 不是串口或 HID 设备: 它不可能是适配器。"},
    {CliText::AdapterNodeFile, "", "a regular file", "普通文件"},
    {CliText::AdapterNodeFolder, "", "a folder", "文件夹"},
    {CliText::AdapterNodeFifo, "", "a FIFO", "命名管道 (FIFO)"},
    {CliText::AdapterNodeSocket, "", "a socket", "套接字"},
    // the kind of device
    {CliText::AdapterNodeOther, "", "a device of the kind \"%s\"", "\"%s\" 类设备"},
    {CliText::NoAdapters, "no-adapters", "No Vexilo adapter found.", "未找到 Vexilo 适配器。"},
    {CliText::AdapterKindLabel, "", "Kind", "类型"},
    {CliText::AdapterPortLabel, "", "USB port", "USB 端口"},
    {CliText::AdapterSerialLabel, "", "Serial number", "序列号"},
    {CliText::AdapterNodeLabel, "", "Node", "设备节点"},
    {CliText::AdapterStateLabel, "", "State", "状态"},
    {CliText::AdapterSerialKind, "", "serial", "串口"},
    {CliText::AdapterStateOk, "", "ok", "可用"},
    {CliText::AdapterStatePermission, "", "no permission", "无权限"},
    {CliText::AdapterStateHeld, "", "held by another program", "被其他程序占用"},
    {CliText::AdapterStateError, "", "cannot be opened", "无法打开"},
    {CliText::LineNoAdapter, "no-adapters",
     "No adapter can be used now (tarvel-cli adapters lists them): plug one in, or name each with --adapter.",
     "现在没有可用的适配器 (tarvel-cli adapters 会列出它们): 请连接适配器, 或用 --adapter 逐个指定。"},
    // selector, selector
    {CliText::LineSameAdapter, "adapter-repeated", "--adapter %s and --adapter %s name the same adapter.",
     "--adapter %s 与 --adapter %s 指的是同一个适配器。"},
    // adapter, error
    {CliText::LineStartFailed, "line-start-failed", "The run for adapter %s could not be started: %s",
     "无法为适配器 %s 启动运行: %s"},
    // what (version 2.0.1, package file p.zip), count of adapters, the adapters
    {CliText::LineQuestion, "confirm-line", "Write %s into the controllers on %u adapter(s) (%s)?",
     "把 %s 写入 %u 个适配器 (%s) 上的控制器?"},
    // adapter, exit status
    {CliText::LineAdapterEnded, "adapter-ended", "Adapter %s: ended with status %d.", "适配器 %s: 结束, 退出码 %d。"},
    // adapters, units ok, failed, skipped
    {CliText::LineSummary, "line-summary", "Line: %u adapter(s); units: %u ok, %u failed, %u skipped.",
     "生产线: %u 个适配器; 控制器: 成功 %u 个, 失败 %u 个, 跳过 %u 个。"},
    {CliText::UsageHint, "usage", " Run tarvel-cli --help for the usage.", " 用法见 tarvel-cli --help。"},
    {CliText::SocketsFailed, "", "Windows 套接字初始化失败。", "Windows 套接字初始化失败。"},
    // A command line refused: English in both languages (nullptr).
    {CliText::SerialPathEmpty, "usage", "The serial port path is empty.", nullptr},
    {CliText::AdapterSelectorEmpty, "usage", "The adapter selector is empty.", nullptr},
    {CliText::LogFileEmpty, "usage", "The log file name is empty.", nullptr},
    {CliText::FileNameEmpty, "usage", "The file name is empty.", nullptr},
    {CliText::DeviceTypeRange, "usage", "The device type must be a number from 0 to 255.", nullptr},
    {CliText::HardwareVersionRange, "usage",
     "The hardware version must be a number from 0 to 4095 (or 0x0 to 0xFFF).", nullptr},
    {CliText::CountRange, "usage", "The count must be a number from 1 to 1000000.", nullptr},
    {CliText::LimitRange, "usage", "The limit must be a number from 1 to 1000000.", nullptr},
    {CliText::TimeoutRange, "usage", "The time-out must be a number of seconds from 1 to 86400.", nullptr},
    // option
    {CliText::OptionNeedsValue, "usage", "%s needs a value.", nullptr},
    // option
    {CliText::OptionTakesNoValue, "usage", "%s takes no value.", nullptr},
    // where this OS keeps the password (PasswordPlace)
    {CliText::NoPasswordOption, "usage",
     "There is no --password option: the password is read from TARVEL_CLOUD_PASSWORD or the %s.", nullptr},
    // option
    {CliText::UnknownOption, "usage", "Unknown option %s.", nullptr},
    {CliText::NoCommand, "usage", "No command given.", nullptr},
    // command
    {CliText::UnknownCommand, "usage", "Unknown command %s.", nullptr},
    {CliText::FileBelongs, "usage", "--file belongs to flash and line.", nullptr},
    {CliText::OutputBelongs, "usage", "--output belongs to download.", nullptr},
    {CliText::TypeBelongs, "usage", "--type and --hw belong to download.", nullptr},
    {CliText::LimitBelongs, "usage", "--limit belongs to history.", nullptr},
    {CliText::RepeatBelongs, "usage", "--repeat belongs to flash (line repeats by itself).", nullptr},
    {CliText::CountBelongs, "usage", "--count belongs to flash --repeat and line.", nullptr},
    {CliText::AdapterOnce, "usage", "--adapter is given once, except to line (one run per adapter).", nullptr},
    {CliText::AdapterAndSerial, "usage", "--adapter and --serial both name the port: give one.", nullptr},
    {CliText::LineTakesAdapter, "usage", "line takes --adapter for each port, not --serial.", nullptr},
    // command
    {CliText::NeedsVersionOrFile, "usage", "%s needs a VERSION or --file FILE.", nullptr},
    // command
    {CliText::NeedsVersion, "usage", "%s needs a VERSION.", nullptr},
    // command
    {CliText::VersionAndFile, "usage", "%s takes a VERSION or --file FILE, not both.", nullptr},
    // command
    {CliText::TooManyArguments, "usage", "Too many arguments after %s.", nullptr},
    {CliText::DownloadNeedsOutput, "usage", "download needs --output FILE.", nullptr},
    {CliText::TypeAndHwTogether, "usage",
     "--type and --hw go together: give both, or neither to use the connected controller.", nullptr},
    {CliText::StageDownload, "", "download", "下载"},
    {CliText::StageFirmware, "", "firmware", "固件"},
    {CliText::StageVerify, "", "verify", "校验"},
    {CliText::StageResource, "", "resource", "资源"},
    // version, service
    {CliText::DownloadWhat, "", "the package of %s from %s", "版本 %s 的固件包, 来自 %s"},
    {CliText::VerifyWhat, "", "the controller starts its new firmware and reports its version",
     "控制器启动新固件并报告其版本"},
    // stage, percent, bytes done, bytes in all
    {CliText::StageBytes, "", "%s %d%% (%u of %u bytes)", "%s %d%% (%u/%u 字节)"},
    {CliText::BarBytesOf, "", " of ", "/"},
    // minutes:seconds
    {CliText::BarTimeLeft, "", "  %s left", "  剩余 %s"},
    {CliText::WhatVersion, "", "version ", "版本 "},
    {CliText::WhatPackageFile, "", "package file ", "固件包文件 "},
    {CliText::AnsweredYes, "", " yes", " 是"},
};

}  // namespace

// Gives the raw wording, not yet formatted. Labels without conversions can be used as they are, as
// CliSession::Status does; a text with conversions must go through a printf function with its
// arguments, as SavePackage does with PackageWritten. The compiler cannot check those arguments,
// since the format is known only at run time, so the comment above a row is the reference for
// them. Pick runs on each call and nothing is cached here.
const char* CliTextOf(CliText id) {
    // A plain search from the top is enough: the table is short, and texts are looked up when
    // something is shown to a person or a script. It also frees the rows from following the order
    // of the enumeration.
    for (const Pair& p : kTexts)
        if (p.id == id) return Pick({p.english, p.chinese});
    // Reached when an identifier was added to the enumeration without a row here, which the
    // compiler does not report. The empty string, rather than null, matters to the callers: one
    // hands the result to vsnprintf as a format and others build a std::string from it, and both
    // are undefined on null. The sign of a forgotten row is therefore a blank text, not a crash.
    return "";
}

// Finds the code the same way as the wording, but without Pick, so the language cannot influence
// it. Say keeps the result, and ResultLine uses it when a flash ended before its change: a damaged
// package file makes Refuse say PackageRefused, and the result line then carries "package-refused"
// as its code.
const char* CliTextCode(CliText id) {
    for (const Pair& p : kTexts)
        if (p.id == id) return p.code;
    // An empty result does not tell a missing row from a row whose code is empty on purpose; the
    // wording of the same identifier does, as it is empty only for the missing row.
    return "";
}

// Builds the whole help text anew on each call and returns it by value. Passages that differ
// between operating systems (account, adapter, files, signals, environment) come from
// CliUsagePlacesOf and are inserted at the same five points in both languages. The pieces are
// joined with no separator, so each one has to bring its own line breaks. The signals passage is
// special: it continues a line already begun, right after the semicolon that follows exit status
// 5.
std::string CliUsage() {
    // The places, names and events of this OS, for what it alone has.
    const CliUsagePlaces& os = CliUsagePlacesOf();
    // The two texts are separate literals with nothing to keep them in step: an option or exit
    // status added to one has to be added to the other by hand. Columns are aligned by display
    // width, where a Chinese character takes two cells. "  --cloud-host 主机   " is 2 + 12 + 1 + 4 +
    // 3 = 22 cells, the same 22 as with HOST in the English text, so option descriptions start in
    // one column although the character counts differ.
    if (ChineseChosen())
        return std::string(
           "用法: tarvel-cli [选项] status | list | describe 版本 | flash 版本\n"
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
           "  --cloud-port 端口   固件服务的端口 (默认 2936)\n")
           + os.account +
           "  --link-port 端口    本机链接服务的端口 (默认 8987)\n"
           "  --serial 路径       使用此串口, 不自动查找\n"
           + os.adapter +
           "  --debug-builds      同时列出调试版本\n"
           "  --timeout 秒        每一次等待各自的上限, 1 到 86400 秒 (默认 30): 等适配器,\n"
           "                      等设备报出身份, 等固件服务的登录应答, 等固件列表,\n"
           "                      等固件说明, 等固件包 (直到开始写入)。不受其限: 确认提问,\n"
           "                      写入本身 (每一步各有上限), --repeat 时等待下一个控制器\n"
           "  --yes, -y           不询问, 直接确认\n"
           "  --json              以 JSON 输出 (见 man tarvel-cli 的 JSON OUTPUT): 每个命令\n"
           "                      一个文档, flash 和 line 每行一个对象; 每条文字旁有固定的\n"
           "                      \"code\"\n"
           "  --verbose           把日志 (各阶段、决定、重试、所用链接) 写到标准错误\n"
           "  --trace             同上, 另加每一次链接事务和每个服务帧头 (从不含密码)\n"
           "  --log 文件          把日志追加到该文件, 而非标准错误 (无 --trace 时为\n"
           "                      --verbose 级别); 其中的错误同时写到标准错误\n"
           "  --file 文件         flash: 要写入的固件包文件\n"
           "  --output 文件       download: 要写入的固件包文件 (先写临时文件, 再改名)\n"
           "  --type 类型         download: 设备类型 (0 到 255)\n"
           "  --hw 硬件版本       download: 硬件版本 (0 到 4095, 或 0x 开头的十六进制)\n"
           "  --limit 条数        history: 只列出最新的这么多条\n"
           "  --repeat            flash: 一个接一个地更新控制器 (见上)\n"
           "  --count 个数        flash --repeat 和 line 的每个适配器: 更新这么多个控制器后结束\n"
           "  --help, -h, --version\n"
           "\n"
           "固件包文件是 cabinet 文件 (.cab, 任何压缩工具都能打开), 内含 manifest.json\n"
           "(格式版本、设备类型、硬件版本、固件版本、来源及两个映像的长度和 SHA-256)、\n"
           "firmware.bin 和 resource.bin (资源映像不为空时)。损坏的文件会被拒绝, 不会写入\n"
           "设备 (SHA-256 只能说明文件完整, 不能说明文件出自何人)。\n"
           + os.files +
           "\n"
           "退出码: 0 成功; 1 更新失败、未取得固件或固件包被拒绝; 2 用法错误、设置无效、\n"
           "        未设置账号或密码, 或版本不在列表中; 3 等待超时, 或固件列表出错; 4 用户取消;\n"
           "        5 固件服务拒绝登录; "
           + os.signals +
           "        --repeat: 每个控制器都成功时为 0, 否则为 1; 两次更新之间按 Ctrl+C\n"
           "        结束时同样如此, 更新中途被中断则为中断的退出码。line: 每个适配器的运行都为 0\n"
           "        时为 0; 都以同一退出码失败时为该退出码; 否则为 1; 没有可用的适配器为 3\n"
           "\n"
           "环境变量: TARVEL_CLOUD_HOST、TARVEL_CLOUD_PORT、TARVEL_CLOUD_ACCOUNT、\n"
           "TARVEL_CLOUD_PASSWORD、TARVEL_LINK_PORT、TARVEL_SERIAL_PORT、TARVEL_ADAPTER 仅在本次运行中\n"
           "覆盖设置, 每个变量只由用到它的命令读取 (值为空视同未设置); 选项优先于同一\n"
           "设置的环境变量, 即使该变量的值会被拒绝。\n"
           + os.environment;
    // The first literal is made a std::string so that every + after it appends to a string;
    // neighbouring literals are merged by the compiler before that. The numbers are typed in, not
    // taken from constants. The time-out's 1 to 86400, the device type's 0 to 255 and the hardware
    // version's 0 to 4095 (0xFFF) also stand in the refusals of the table above, so a changed
    // bound must be changed in each place. The exit statuses must likewise follow the session's:
    // WaitForCatalogue, for one, returns the time-out status for a catalogue error too, hence its
    // place under 3.
    return std::string(
           "Usage: tarvel-cli [options] status | list | describe VERSION | flash VERSION\n"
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
           "  --cloud-port PORT   port of the firmware service (default 2936)\n")
           + os.account +
           "  --link-port PORT    port of the local link service (default 8987)\n"
           "  --serial PATH       use this serial port instead of looking for one\n"
           + os.adapter +
           "  --debug-builds      list debug builds too\n"
           "  --timeout SECONDS   the bound of each wait on its own, 1 to 86400 seconds\n"
           "                      (default 30): for the adapter, for the device to\n"
           "                      identify itself, for the service's answer to the\n"
           "                      login, for the catalogue, for a description, and for\n"
           "                      the package until its write begins. Not bounded by\n"
           "                      it: the question, the write itself (each of its steps\n"
           "                      has its own bound), and with --repeat the wait for\n"
           "                      each controller\n"
           "  --yes, -y           confirm the change without asking\n"
           "  --json              machine-readable output (man tarvel-cli: JSON OUTPUT):\n"
           "                      one document a command, flash and line one object a\n"
           "                      line; a stable \"code\" beside every text\n"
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
           "                      --verbose level unless --trace is given); its errors\n"
           "                      go to standard error as well\n"
           "  --help, -h, --version\n"
           "\n"
           "A package file is a cabinet (.cab; any archive tool opens it) of\n"
           "manifest.json (format version, device type, hardware version, build\n"
           "version, origin, and the length and SHA-256 of each image), firmware.bin and,\n"
           "when not empty, resource.bin. A damaged file is refused and nothing is\n"
           "written (the SHA-256 shows that a file is whole, not who made it).\n"
           + os.files +
           "\n"
           "Exit status: 0 success; 1 the change failed, or the package or package file\n"
           "was refused; 2 usage error, refused setting, empty account or password, or\n"
           "version not in the catalogue; 3 timed out waiting for the adapter, the\n"
           "device, the service, the catalogue or the package, or the service answered\n"
           "the catalogue request with an error; 4 declined by the user; 5 the service\n"
           "refused the login; "
           + os.signals +
           "With --repeat: 0 when every unit succeeded, else 1, also when Ctrl+C ends\n"
           "the run between two units; the interruption's status when it cut a change\n"
           "short. line: 0 when every adapter's run ended with 0; their status when all\n"
           "failed alike; else 1; 3 when no adapter can be used.\n"
           "\n"
           "Environment: TARVEL_CLOUD_HOST, TARVEL_CLOUD_PORT, TARVEL_CLOUD_ACCOUNT,\n"
           "TARVEL_CLOUD_PASSWORD, TARVEL_LINK_PORT, TARVEL_SERIAL_PORT, TARVEL_ADAPTER\n"
           "override the settings for one run, each read only by the commands that use\n"
           "it (an empty one counts as unset); an option overrides the variable of the\n"
           "same setting, even one whose value would be refused.\n"
           + os.environment;
}

// Formats in two passes over the same arguments: the first only counts, the second writes into a
// string of exactly that size. The arguments must match the conversions of the row; strings are
// passed as char pointers, as Say's callers do with c_str(), because a std::string cannot go
// through a printf argument list. The caller keeps ownership of args and ends it with va_end, but
// must not read from it again after this call, since the second pass has used it up.
std::string CliPrintedV(CliText id, va_list args) {
    // Measured first: an argument (an option, a file name) may be of any
    // length, and a text cut short would hide what was refused.
    const char* format = CliTextOf(id);
    // A second list is needed because vsnprintf consumes the one it is given. Measuring with args
    // itself would leave the writing pass with an indeterminate list, which on some platforms
    // happens to work and on others reads the wrong arguments.
    va_list measure;
    // The copy starts at the position args has now, so it must be taken before either pass runs.
    va_copy(measure, args);
    // With a null buffer and size 0, vsnprintf writes nothing and returns the length the full text
    // would have, without the terminating null. The length is in bytes, not characters:
    // "Interrupted." gives 12, and the four characters of its Chinese wording also give 12 when
    // encoded in UTF-8, three bytes each.
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    // Each va_copy needs its va_end in the same function. It stands before the check on the length
    // so that the early return cannot skip it.
    va_end(measure);
    // Zero comes from an empty format, as for an identifier without a row; a negative value means
    // that vsnprintf could not format the text. Both end as an empty string. The negative case has
    // to stop here, because the cast on the next line would turn it into an enormous size.
    if (length <= 0) return "";
    // Sized to the text alone; the string keeps room for its own terminating null beyond size().
    std::string text(static_cast<size_t>(length), '\0');
    // The size passed counts the terminating null, hence the + 1. For the 12 bytes of
    // "Interrupted." the limit is 13: twelve bytes of text, and a null written over the null the
    // string already has there, which the standard permits. With size() alone the last byte of the
    // text would be lost. Both passes use the format pointer fetched once above, so the length
    // measured and the text written are of the same language.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

// The form for callers that have the arguments themselves and want the text back without showing
// it; the work is done by CliPrintedV. Say and Tell are variadic too, and call CliPrintedV
// directly because a variadic function can hand its arguments on only as a va_list.
std::string CliPrinted(CliText id, ...) {
    va_list args;
    // The parameter named here must be the last one before the dots, and it has to stay a by-value
    // parameter: va_start on a reference is undefined.
    va_start(args, id);
    // Held in a variable instead of returned at once, because va_end still has to run after the
    // arguments were read and before the function returns.
    std::string text = CliPrintedV(id, args);
    va_end(args);
    return text;
}
