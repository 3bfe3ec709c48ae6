#include "app/cli/cli_commands.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/cli/cli_adapters.h"
#include "app/cli/cli_json.h"
#include "app/cli/cli_line.h"
#include "app/cli/cli_session.h"
#include "app/cli/cli_texts.h"
#include "app/firmware_rows.h"
#include "app/history.h"
#include "app/language.h"
#include "app/ui_texts.h"
#include "link/adapter_selector.h"
#include "support/cm_file.h"
#include "support/printable_text.h"

namespace {

// Ctrl+C, on every system (the Windows build reports its console events
// with the POSIX numbers).
constexpr int kSignalInterrupt = 2;

// Whether a record is of the adapter --adapter names: by the port or node
// it records (a serial number is not recorded).
bool OfAdapter(const HistoryRecord& r, const AdapterSelector& selector) {
    if (!selector.Active()) return true;
    if (!r.adapter) return false;
    return selector.text == *r.adapter || selector.Matches({*r.adapter, "", *r.adapter});
}

// Any process of the user may have written the file, and a file name
// given to --file is stored as it was typed: every field is printed as
// printable text of one line (the --json output keeps them as they are).
void PrintRecord(const HistoryRecord& r) {
    auto shown = [](const std::string& v) { return CMPrintableText(v); };
    auto text = [&](const std::optional<std::string>& v) { return v ? shown(*v) : std::string("-"); };
    std::printf("%s  %-9s  %s  type %s hw %s  uid %s  %s -> %s (now %s)  %.1f s  adapter %s  %s  %s\n",
                shown(r.time).c_str(), shown(r.result).c_str(), text(r.model).c_str(),
                r.deviceType ? std::to_string(*r.deviceType).c_str() : "-",
                r.hardwareVersion ? std::to_string(*r.hardwareVersion).c_str() : "-", text(r.uid).c_str(),
                text(r.versionBefore).c_str(), text(r.version).c_str(), text(r.versionAfter).c_str(), r.seconds,
                text(r.adapter).c_str(), shown(r.source).c_str(), shown(r.message).c_str());
}

// A history that cannot be read (or has no place) is an error, not an
// empty history: on standard error, and with --json as the error document.
int HistoryFailed(const CliOptions& options, CliText id, const std::string& text) {
    std::fprintf(stderr, "tarvel-cli: %s\n", text.c_str());
    if (options.json) CliJsonPrint(ErrorJson(kExitFailed, CliTextCode(id), text));
    return kExitFailed;
}

// history: the records, oldest first, as a table or one JSON array, each
// printed as it is read; with --adapter only those of that adapter (--limit
// counts those).
int RunHistory(const CliOptions& options) {
    const std::string path = HistoryFilePath();
    if (path.empty())
        return HistoryFailed(options, CliText::HistoryNoPlace, CliTextOf(CliText::HistoryNoPlace));
    AdapterSelector selector;
    if (!options.adapters.empty()) ParseAdapterSelector(options.adapters.front(), &selector);
    HistoryQuery query;
    query.limit = options.limit;
    if (selector.Active()) query.keep = [&](const HistoryRecord& r) { return OfAdapter(r, selector); };
    bool first = true;
    const HistoryScan scan = ScanHistory(path, query, [&](const HistoryRecord& r) {
        if (options.json) {
            std::fputs(first ? "[" : ",", stdout);
            std::fputs(HistoryJsonItem(r).c_str(), stdout);
        } else {
            PrintRecord(r);
        }
        first = false;
    });
    if (options.json && (!first || scan.status != HistoryScan::Status::Unreadable)) {
        std::puts(first ? "[]" : "]");
        std::fflush(stdout);
    }
    if (scan.skipped) {
        std::fprintf(stderr, CliTextOf(CliText::HistorySkipped), unsigned(scan.skipped),
                     CMPrintableText(path).c_str());
        std::fprintf(stderr, "\n");
    }
    if (scan.status == HistoryScan::Status::Unreadable)
        return HistoryFailed(options, CliText::HistoryUnreadable,
                             CliPrinted(CliText::HistoryUnreadable, CMPrintableText(scan.error).c_str()));
    if (options.json || scan.shown) return kExitOk;
    if (scan.records && selector.Active())
        std::printf(CliTextOf(CliText::NoHistoryOfAdapter), options.adapters.front().c_str(),
                    CMPrintableText(path).c_str());
    else
        std::printf(CliTextOf(CliText::NoHistory), CMPrintableText(path).c_str());
    std::printf("\n");
    return kExitOk;
}

// A refusal before anything started: on standard error, and with --json
// as the error document.
int RefusedWith(const CliOptions& options, int status, CliText id, const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    if (options.json) CliJsonPrint(ErrorJson(status, CliTextCode(id), text));
    return status;
}

int Refused(const CliOptions& options, int status, CliText id, const std::string& arg) {
    return RefusedWith(options, status, id, CliPrinted(id, CMPrintableText(arg).c_str()));
}

// What can be known wrong without a device or a service is reported before
// anything is opened or waited for: a mistyped version must not cost a
// production line its time-out.
int CheckBeforeWaiting(const CliOptions& options) {
    ParsedVersion want;
    if (!options.version.empty() && !ParseVersion(options.version, &want))
        return Refused(options, kExitUsage, CliText::BadVersion, options.version);
    if (options.command == "download") {
        // The names are UTF-8 on every system.
        const std::string& output = options.output;
        const std::filesystem::path folder =
            std::filesystem::path(std::u8string(output.begin(), output.end())).parent_path();
        std::error_code error;
        if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
            const std::u8string name = folder.u8string();
            return Refused(options, kExitUsage, CliText::NoOutputFolder, std::string(name.begin(), name.end()));
        }
        // A device, a FIFO or a folder at the target is never replaced by a
        // file (run as root, /dev/stdout would be): refused before the
        // package is fetched, as the write itself would refuse it.
        std::string target, why;
        if (!CMReplaceableTarget(output, &target, &why)) {
            const std::string reason = PackageProblemText({PackageError::CannotWrite, why});
            return RefusedWith(options, kExitFailed, CliText::PackageRefused,
                               CliPrinted(CliText::PackageRefused, CMPrintableText(output).c_str(),
                                          reason.c_str()));
        }
    }
    return kExitOk;
}

}  // namespace

int RunCliCommand(const CliOptions& options, TarvelSettings& settings, uint16_t langId,
                  const std::function<bool()>& interrupted, HistorySink* history) {
    if (options.command == "history") return RunHistory(options);
    if (options.command == "adapters") return RunAdaptersCommand(options, settings);
    if (int status = CheckBeforeWaiting(options)) return status;
    if (options.command == "line") return RunLine(options, settings, interrupted);
    // A package prepared at a desk for a named device needs no adapter: the
    // links stay closed, so a controller that happens to be there does not
    // change the device the catalogue is asked for.
    TarvelSettings effective = settings;
    CMWipeString(settings.cloudPassword);
    if (options.command == "download" && options.deviceType) {
        effective.link.hidEnabled = false;
        effective.link.uartEnabled = false;
        effective.link.socketEnabled = false;
    } else if (int status = CheckAdapterChoice(options, effective)) {
        return status;
    }
    CliSession session(options, effective, langId, interrupted, history);
    CMWipeString(effective.cloudPassword);
    return session.Run();
}

int CliExitStatus(const CliOptions& options, int status, int signal) {
    if (!signal) return status;
    const bool lineEnded =
        (options.repeat || options.command == "line") && signal == kSignalInterrupt && status != kExitSignalled;
    // The download looks at the signal before it writes and not after: a
    // signal during the write lets the file land whole, as told.
    const bool downloaded = options.command == "download" && status == kExitOk;
    return lineEnded || downloaded ? status : 128 + signal;
}
