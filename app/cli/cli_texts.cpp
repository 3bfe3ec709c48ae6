/*
 * Turns the identifier of a command-line message into its wording, in English or Chinese, and into
 * the code that JSON output carries. Both lookups scan one constant table, so a message's code and
 * its two wordings sit in one row and are changed together. The wording comes back unformatted:
 * the caller supplies the arguments, as CliSession::Say does when it formats the text, keeps text
 * and code for a later error document and prints the line. Nothing here changes at run time, so
 * the lookups need no lock and no order of calls.
 */
#include "app/cli/cli_texts.h"

namespace {

// Rows are filled by position, and the last three members have one type: swapping two strings in a
// row still compiles and shows the wrong language or emits a wording as the code.
struct Pair {
    // The search key. Rows are found by this value and not by their position, so their order need
    // not follow the enum's.
    CliText id;
    // Not unique: Declined and DeclinedNoTerminal both carry "declined", and TimeoutAdapter and
    // TimeoutSelectedAdapter both carry "timeout-adapter". A script sees one outcome while the
    // user reads the more exact sentence, so a code cannot be turned back into an id.
    const char* code;  // stable, for scripts: the same in both languages
    // The conversions must match what callers pass through "...", where the compiler converts
    // nothing to fit the format: a %u needs an unsigned, which is why callers write unsigned(...)
    // around sizes and ports. A literal percent sign in a format has to be doubled.
    const char* english;
    // Takes the same arguments in the same order as the English text, because one call serves both
    // languages. With "%u line(s) of %s" in English, the Chinese must also have its %u before its
    // %s, even where another word order would read better.
    const char* chinese;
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
    // count, history file
    {CliText::HistorySkipped, "history-skipped", "%u line(s) of %s are no records and were skipped.", "已跳过 %u 行非记录内容 (%s)。"},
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
};

}  // namespace

// Returns a pointer to a string literal, valid for the whole run, so callers need not copy or free
// it. For TimeoutService with chinese false the result is "Timed out waiting for the firmware
// service at %s:%u.", and WaitForCatalogue supplies the host and the port through Say.
const char* CliTextOf(CliText id, bool chinese) {
    // A linear scan is enough for a table this small, used once per printed line or label. The
    // first row with the id wins, so a second row for the same id would never be reached.
    for (const Pair& p : kTexts)
        if (p.id == id) return chinese ? p.chinese : p.english;
    // Reached when an id has no row, which the compiler does not report when an enum value is
    // added. The result is still a valid string and not null, since callers hand it straight to
    // printf-style formatting or build a std::string from it.
    return "";
}

// Takes no language, so a script reads the same code whatever the user's language is. Say stores
// it as the last code, which ResultLine uses for a flash that ended without a change result.
const char* CliTextCode(CliText id) {
    // Has to search the same way as CliTextOf: with the first match taken in both, code and
    // wording come from the same row.
    for (const Pair& p : kTexts)
        if (p.id == id) return p.code;
    // Not null for an id without a row, because Say assigns the result to a std::string, which
    // must not be given a null pointer.
    return "";
}
