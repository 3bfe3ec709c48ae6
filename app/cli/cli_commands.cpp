#include "app/cli/cli_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/cli/cli_texts.h"
#include "app/cli/cli_window.h"
#include "app/cli/link_access.h"
#include "app/cli/terminal.h"
#include "app/language.h"
#include "app/firmware_rows.h"
#include "app/history.h"
#include "app/package_texts.h"
#include "app/text_width.h"
#include "app/tarvel_dlg.h"
#include "app/ui_texts.h"
#include "package/package_file.h"

namespace {

using Clock = std::chrono::steady_clock;


// The rows as columns two blanks apart, each as wide as its widest text on
// the terminal (a Chinese heading takes two columns a character).
std::string TableText(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
        }
    std::string out;
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c)
            out += c + 1 < row.size() ? PadToWidth(row[c], widths[c] + 2) : row[c];
        out += "\n";
    }
    return out;
}

class CliSession {
public:
    CliSession(const CliOptions& options, const TarvelSettings& settings, uint16_t langId,
               const std::function<bool()>& interrupted, HistorySink* history)
        : options_(options), settings_(settings), interrupted_(interrupted), window_(options.json, options.yes) {
        dlg_.SetHistorySink(history);
        dlg_.OnInitDialog(settings, langId);
        if (options.debugBuilds) dlg_.OnDebugGesture();
        chinese_ = dlg_.chinese != 0;
    }

    ~CliSession() {
        // Reports that arrive while the workers stop have no effect.
        window_.Close();
        dlg_.Close();
    }

    int Run() {
        if (options_.command == "download") return Download();
        // A package file is read and verified before anything waits: a
        // damaged one is refused at once, and nothing reaches the controller.
        if (options_.command == "flash" && !options_.packageFile.empty()) {
            if (int status = ReadPackage()) return Result(status);
        }
        if (int status = WaitForDevice()) return status;
        if (filePackage_) return FlashFile();
        if (options_.command == "status") return Status();
        if (int status = WaitForCatalogue()) return status;
        if (options_.command == "list") return List();
        int row = -1;
        if (int status = FindRow(&row)) return status;
        if (options_.command == "describe") return Describe(row);
        return Flash(row);
    }

private:
    Clock::time_point Deadline() const { return Clock::now() + std::chrono::seconds(options_.timeoutSeconds); }

    bool Wait(const std::function<bool(const CliView&)>& done, Clock::time_point deadline) {
        return window_.WaitUntil(done, deadline, interrupted_);
    }

    // An error line on standard error, in the user's language.
    void Say(CliText id, ...) {
        va_list args;
        va_start(args, id);
        std::vfprintf(stderr, CliTextOf(id, chinese_), args);
        va_end(args);
        std::fprintf(stderr, "\n");
    }

    // A status for a wait that did not end well: interrupted, or timed out.
    int TimedOut(CliText id) {
        if (interrupted_()) {
            Say(CliText::Interrupted);
            return kExitFailed;
        }
        Say(id);
        return kExitTimeout;
    }

    // Whether this command needs the firmware service (a package file and
    // the status of the controller do not).
    bool NeedsService() const { return options_.command != "status" && options_.packageFile.empty(); }

    // A refused login is final for a command that needs the service: it
    // ends the waits for the adapter and the controller as well.
    bool LoginRefused(const CliView& v) const { return NeedsService() && v.network == 0; }

    int RefusedLogin() {
        Say(CliText::LoginRefused, settings_.cloudAccount.c_str());
        return kExitLoginRefused;
    }

    int WaitForDevice() {
        const Clock::time_point deadline = Deadline();
        auto adapterUp = [this](const CliView& v) { return v.adapterUp || LoginRefused(v); };
        // While the adapter is not up, the user hears why a device that is
        // plugged in cannot be used as soon as the links know it.
        bool adapter = false;
        while (!adapter && Clock::now() < deadline && !interrupted_()) {
            adapter = Wait(adapterUp, std::min(deadline, Clock::now() + kLinkHintCheckInterval));
            if (!adapter) linkHints_.Report(dlg_.deviceBase, chinese_);
        }
        if (LoginRefused(window_.View())) return RefusedLogin();
        if (!adapter) return TimedOut(CliText::TimeoutAdapter);
        // The device report ends with the description emptied: wait for the
        // whole report, so that it does not cross a later click.
        const bool device = Wait(
            [this](const CliView& v) {
                return (v.adapterUp && v.deviceUp && !v.version.empty() && v.descriptions) || LoginRefused(v);
            },
            Deadline());
        if (LoginRefused(window_.View())) return RefusedLogin();
        if (!device) return TimedOut(CliText::TimeoutDevice);
        return kExitOk;
    }

    int WaitForCatalogue() {
        if (!Wait([](const CliView& v) { return v.network >= 0; }, Deadline())) {
            if (interrupted_()) return TimedOut(CliText::Interrupted);
            Say(CliText::TimeoutService, settings_.cloudHost.c_str(), unsigned(settings_.cloudPort));
            return kExitTimeout;
        }
        if (window_.View().network == 0) return RefusedLogin();
        if (!Wait([](const CliView& v) { return v.fills > 0; }, Deadline()))
            return TimedOut(CliText::TimeoutCatalogue);
        const CliView view = window_.View();
        if (view.fillResult != 0) {
            Say(CliText::CatalogueError, view.fillResult);
            return kExitTimeout;
        }
        return kExitOk;
    }

    int Status() {
        const CliView v = window_.View();
        if (options_.json) {
            std::printf("{\"model\":%s,\"version\":%s,\"deviceType\":%u,\"hardwareVersion\":%u,\"bootLoader\":%s}\n",
                        JsonString(v.model).c_str(), JsonString(v.version).c_str(),
                        unsigned(dlg_.deviceBase.deviceType), unsigned(dlg_.deviceBase.hardwareVersion),
                        dlg_.deviceBase.inBootLoader ? "true" : "false");
        } else {
            std::printf("%s %s\n", LabelText(LabelId::HardwareVersion, chinese_), v.model.c_str());
            std::printf("%s %s\n", LabelText(LabelId::SoftwareVersion, chinese_), v.version.c_str());
        }
        return kExitOk;
    }

    int List() {
        const CliView v = window_.View();
        if (options_.json) {
            std::string out = "[";
            for (size_t i = 0; i < v.rows.size(); ++i) {
                const FirmwareRow& r = v.rows[i];
                char version[16];
                std::snprintf(version, sizeof version, "%d.%d.%d", r.major, r.minor, r.patch);
                out += (i ? "," : "") + std::string("{\"id\":") + std::to_string(r.id) +
                       ",\"version\":" + JsonString(version) + ",\"debug\":" + (r.debug ? "true" : "false") +
                       ",\"date\":" + JsonString(r.date) + ",\"firmwareSize\":" + std::to_string(r.firmwareSize) +
                       ",\"resourceSize\":" + std::to_string(r.resourceSize) + "}";
            }
            std::printf("%s]\n", out.c_str());
            return kExitOk;
        }
        std::vector<std::vector<std::string>> table;
        table.push_back({});
        for (int c = 0; c < kFirmwareColumns; ++c) table.back().push_back(ColumnHeading(c, chinese_));
        for (const FirmwareRow& r : v.rows) table.push_back({r.columns, r.columns + kFirmwareColumns});
        std::printf("%s", TableText(table).c_str());
        return kExitOk;
    }

    // The row of the build named by options_.version: the non-debug build of
    // that number first, unless "(Debug)" asks for the debug one.
    int FindRow(int* row) {
        ParsedVersion want;
        if (!ParseVersion(options_.version, &want)) {
            Say(CliText::BadVersion, options_.version.c_str());
            return kExitUsage;
        }
        const CliView v = window_.View();
        int debugMatch = -1;
        for (size_t i = 0; i < v.rows.size(); ++i) {
            const FirmwareRow& r = v.rows[i];
            if (r.major != want.major || r.minor != want.minor || r.patch != want.patch) continue;
            if (r.debug == want.debug) {
                *row = static_cast<int>(i);
                return kExitOk;
            }
            if (r.debug && debugMatch < 0) debugMatch = static_cast<int>(i);
        }
        if (!want.debug && debugMatch >= 0) {
            *row = debugMatch;
            return kExitOk;
        }
        Say(CliText::NotInCatalogue, options_.version.c_str());
        return kExitUsage;
    }

    int Describe(int row) {
        const uint64_t before = window_.View().descriptions;
        dlg_.OnListClick(row);
        // The click empties the field first; the answer sets it again.
        if (!Wait([before](const CliView& v) { return v.descriptions >= before + 2; }, Deadline()))
            return TimedOut(CliText::TimeoutDescription);
        const CliView v = window_.View();
        if (options_.json)
            std::printf("{\"version\":%s,\"description\":%s}\n", JsonString(v.rows[row].columns[0]).c_str(),
                        JsonString(v.description).c_str());
        else
            std::printf("%s\n", v.description.c_str());
        return kExitOk;
    }

    // The result line; a change that ended also gives the version the
    // controller reported afterwards (null when it runs no application).
    int Result(int status) {
        if (options_.json) {
            if (ended_) {
                const std::string seen = ended_->seen.known ? JsonString(ended_->seen.Text()) : "null";
                std::printf("{\"type\":\"result\",\"status\":%d,\"version\":%s}\n", status, seen.c_str());
            } else {
                std::printf("{\"type\":\"result\",\"status\":%d}\n", status);
            }
        }
        std::fflush(stdout);
        return status;
    }

    int Flash(int row) {
        const CliView start = window_.View();
        const size_t messages = start.messages.size();
        dlg_.OnListDblClick(row);
        return Result(AwaitChange(start, messages, /*fromService=*/true));
    }

    // After the click (or the file's install): the question's answer, then
    // the change until its final message.
    int AwaitChange(const CliView& start, size_t messages, bool fromService) {
        CliView v = window_.View();
        // A warning instead of the question: no adapter or no device now, or
        // a package file for another controller.
        if (v.messages.size() > messages) return kExitFailed;
        if (v.confirmations == start.confirmations) {
            Say(CliText::NotInCatalogue, options_.version.c_str());
            return kExitUsage;
        }
        if (!v.lastAnswer) {
            if (interrupted_()) return TimedOut(CliText::Interrupted);
            // With no terminal nobody could have answered: say how a script
            // confirms the change.
            Say(StdinIsTerminal() ? CliText::Declined : CliText::DeclinedNoTerminal);
            return kExitDeclined;
        }
        window_.ShowProgress(true);
        // The package: the write begins, or the change ends before it (the
        // service refuses, the package is refused). A file's write begins at
        // once or ends with a message.
        if (!Wait([&](const CliView& now) {
                return now.progressRanges > start.progressRanges || now.results > start.results ||
                       now.messages.size() > messages;
            }, fromService ? Deadline() : Clock::time_point::max()))
            return TimedOut(CliText::TimeoutPackage);
        // The change itself: the workers bound every step of it. Its result,
        // not its message, says how it ended.
        if (!Wait([&](const CliView& now) { return now.results > start.results; }, Clock::time_point::max())) {
            window_.EndProgressLine();
            Say(CliText::InterruptedWrite);
            return kExitFailed;
        }
        ended_ = window_.View().lastResult;
        return ended_->Succeeded() ? kExitOk : kExitFailed;
    }

    // --- download ---------------------------------------------------------

    int Download() {
        ParsedVersion want;
        if (!ParseVersion(options_.version, &want)) {
            Say(CliText::BadVersion, options_.version.c_str());
            return kExitUsage;
        }
        if (!PackageFilesSupported()) return Refuse(options_.output, {PackageError::NotSupported, ""});
        uint8_t uid[CDeviceBase::kUidLength] = {};
        uint16_t type, hardware;
        if (options_.deviceType) {
            type = *options_.deviceType;
            hardware = *options_.hardwareVersion;
            dlg_.SelectCatalogue(type, hardware);
        } else {
            if (int status = WaitForDevice()) return status;
            type = dlg_.deviceBase.deviceType;
            hardware = dlg_.deviceBase.hardwareVersion;
            dlg_.deviceBase.CopyDeviceUid(uid);
        }
        if (int status = WaitForCatalogue()) return status;
        int row = -1;
        if (int status = FindRow(&row)) return status;

        // The package arrives on the client's thread, maybe after this
        // command has given up: the slot outlives the command.
        struct Slot {
            std::mutex lock;
            std::optional<CTarvelDlg::FetchedPackage> package;
        };
        auto slot = std::make_shared<Slot>();
        dlg_.FetchPackage(row, uid, [slot, this](const CTarvelDlg::FetchedPackage& p) {
            {
                std::lock_guard hold(slot->lock);
                slot->package = p;
            }
            window_.Wake();
        });
        auto arrived = [slot](const CliView&) {
            std::lock_guard hold(slot->lock);
            return slot->package.has_value();
        };
        if (!Wait(arrived, Deadline())) return TimedOut(CliText::TimeoutPackage);
        CTarvelDlg::FetchedPackage got;
        {
            std::lock_guard hold(slot->lock);
            got = *slot->package;
        }
        return SavePackage(got, type, hardware);
    }

    int SavePackage(const CTarvelDlg::FetchedPackage& got, uint16_t type, uint16_t hardware) {
        if (got.result != 0 || got.firmware.empty()) {
            std::fprintf(stderr, "%s\n", MessageText(MessageId::NoPackage, chinese_));
            return kExitFailed;
        }
        // A package whose images are not the catalogue's sizes is not kept:
        // the same check the write makes, so no file holds what the
        // controller would refuse.
        if (got.firmware.size() != got.entry.firmwareSize || got.resource.size() != got.entry.resourceSize) {
            Say(CliText::PackageSizeMismatch, unsigned(got.firmware.size()), unsigned(got.resource.size()),
                unsigned(got.entry.firmwareSize), unsigned(got.entry.resourceSize));
            return kExitFailed;
        }
        PackageContents contents;
        PackageManifest& m = contents.manifest;
        m.deviceType = type;
        m.hardwareVersion = hardware;
        m.major = static_cast<uint8_t>(got.entry.major);
        m.minor = static_cast<uint8_t>(got.entry.minor);
        m.patch = static_cast<uint8_t>(got.entry.patch);
        m.debug = got.entry.debug;
        m.createDate = got.entry.date;
        m.catalogueId = got.entry.id;
        m.serviceHost = settings_.cloudHost;
        m.servicePort = settings_.cloudPort;
        contents.firmware = got.firmware;
        contents.resource = got.resource;
        std::string sha;
        if (PackageProblem p = WritePackageFile(options_.output, contents, &sha); !p.Ok())
            return Refuse(options_.output, p);
        const std::string version = ManifestVersionText(m);
        if (options_.json) {
            std::printf("{\"file\":%s,\"version\":%s,\"deviceType\":%u,\"hardwareVersion\":%u,"
                        "\"firmwareLength\":%u,\"resourceLength\":%u,\"sha256\":%s}\n",
                        JsonString(options_.output).c_str(), JsonString(version).c_str(), unsigned(type),
                        unsigned(hardware), unsigned(m.firmwareLength), unsigned(m.resourceLength),
                        JsonString(sha).c_str());
        } else {
            std::printf(CliTextOf(CliText::PackageWritten, chinese_), options_.output.c_str(), version.c_str(),
                        unsigned(type), unsigned(hardware), unsigned(m.firmwareLength), unsigned(m.resourceLength),
                        sha.c_str());
            std::printf("\n");
        }
        std::fflush(stdout);
        return kExitOk;
    }

    // --- flash --file ------------------------------------------------------

    int Refuse(const std::string& file, const PackageProblem& problem) {
        const std::string why = PackageProblemText(problem, chinese_);
        Say(CliText::PackageRefused, file.c_str(), why.c_str());
        return kExitFailed;
    }

    int ReadPackage() {
        auto contents = std::make_unique<PackageContents>();
        std::string sha;
        const PackageProblem p = ReadPackageFile(options_.packageFile, contents.get(), &sha);
        fileSource_ = "file " + options_.packageFile + (sha.empty() ? "" : " sha256:" + sha);
        if (!p.Ok()) {
            dlg_.RecordRefusedFile(fileSource_, PackageProblemText(p, chinese_));
            return Refuse(options_.packageFile, p);
        }
        filePackage_ = std::move(contents);
        return kExitOk;
    }

    int FlashFile() {
        const CliView start = window_.View();
        const size_t messages = start.messages.size();
        dlg_.InstallPackage(*filePackage_, fileSource_);
        return Result(AwaitChange(start, messages, /*fromService=*/false));
    }

    const CliOptions& options_;
    const TarvelSettings& settings_;
    std::function<bool()> interrupted_;
    bool chinese_ = false;
    LinkAccessHints linkHints_;
    // The window outlives the controller that reports to it.
    CliWindow window_;
    CTarvelDlg dlg_{window_};
    std::unique_ptr<PackageContents> filePackage_;
    std::string fileSource_;
    // The result of the change this command ran, once it has ended.
    std::optional<ChangeResult> ended_;
};

// history: the records, oldest first, as a table or one JSON array.
int RunHistory(const CliOptions& options, bool chinese) {
    const std::string path = HistoryFilePath();
    size_t skipped = 0;
    const std::vector<HistoryRecord> records = ReadHistory(path, options.limit, &skipped);
    if (skipped) {
        std::fprintf(stderr, CliTextOf(CliText::HistorySkipped, chinese), unsigned(skipped), path.c_str());
        std::fprintf(stderr, "\n");
    }
    if (options.json) {
        std::printf("%s\n", HistoryJsonArray(records).c_str());
        return kExitOk;
    }
    if (records.empty()) {
        std::printf(CliTextOf(CliText::NoHistory, chinese), path.c_str());
        std::printf("\n");
        return kExitOk;
    }
    auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("-"); };
    for (const HistoryRecord& r : records) {
        std::printf("%s  %-9s  %s  type %s hw %s  uid %s  %s -> %s (now %s)  %.1f s  %s  %s\n", r.time.c_str(),
                    r.result.c_str(), text(r.model).c_str(),
                    r.deviceType ? std::to_string(*r.deviceType).c_str() : "-",
                    r.hardwareVersion ? std::to_string(*r.hardwareVersion).c_str() : "-", text(r.uid).c_str(),
                    text(r.versionBefore).c_str(), text(r.version).c_str(), text(r.versionAfter).c_str(), r.seconds,
                    r.source.c_str(), r.message.c_str());
    }
    return kExitOk;
}

// What can be known wrong without a device or a service is reported before
// anything is opened or waited for: a mistyped version must not cost a
// production line its time-out.
int CheckBeforeWaiting(const CliOptions& options, bool chinese) {
    ParsedVersion want;
    if (!options.version.empty() && !ParseVersion(options.version, &want)) {
        std::fprintf(stderr, CliTextOf(CliText::BadVersion, chinese), options.version.c_str());
        std::fprintf(stderr, "\n");
        return kExitUsage;
    }
    if (options.command == "download") {
        // The names are UTF-8 on every system.
        const std::string& output = options.output;
        const std::filesystem::path folder =
            std::filesystem::path(std::u8string(output.begin(), output.end())).parent_path();
        std::error_code error;
        if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
            const std::u8string name = folder.u8string();
            std::fprintf(stderr, CliTextOf(CliText::NoOutputFolder, chinese), std::string(name.begin(), name.end()).c_str());
            std::fprintf(stderr, "\n");
            return kExitUsage;
        }
    }
    return kExitOk;
}

}  // namespace

int RunCliCommand(const CliOptions& options, const TarvelSettings& settings, uint16_t langId,
                  const std::function<bool()>& interrupted, HistorySink* history) {
    if (options.command == "history") return RunHistory(options, IsChineseLanguage(langId));
    if (int status = CheckBeforeWaiting(options, IsChineseLanguage(langId))) return status;
    // A package prepared at a desk for a named device needs no adapter: the
    // links stay closed, so a controller that happens to be there does not
    // change the device the catalogue is asked for.
    TarvelSettings effective = settings;
    if (options.command == "download" && options.deviceType) {
        effective.link.hidEnabled = false;
        effective.link.uartEnabled = false;
        effective.link.socketEnabled = false;
    }
    CliSession session(options, effective, langId, interrupted, history);
    return session.Run();
}
