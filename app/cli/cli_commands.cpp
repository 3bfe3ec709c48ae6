#include "app/cli/cli_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "app/cli/cli_texts.h"
#include "app/cli/cli_window.h"
#include "app/cli/link_access.h"
#include "app/firmware_rows.h"
#include "app/tarvel_dlg.h"
#include "app/ui_texts.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long the links get to find their devices before the permission hint.
constexpr auto kPermissionHintDelay = std::chrono::seconds(2);

class CliSession {
public:
    CliSession(const CliOptions& options, const TarvelSettings& settings, uint16_t langId,
               const std::function<bool()>& interrupted)
        : options_(options), settings_(settings), interrupted_(interrupted), window_(options.json, options.yes) {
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
        if (int status = WaitForDevice()) return status;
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

    int WaitForDevice() {
        const Clock::time_point deadline = Deadline();
        auto adapterUp = [](const CliView& v) { return v.adapterUp; };
        // The links look for their devices at once; a device they cannot
        // open is known within moments, and the user hears of it then.
        bool adapter = Wait(adapterUp, std::min(deadline, Clock::now() + kPermissionHintDelay));
        linkHints_.Report(dlg_.deviceBase, chinese_);
        if (!adapter) adapter = Wait(adapterUp, deadline);
        linkHints_.Report(dlg_.deviceBase, chinese_);
        if (!adapter) return TimedOut(CliText::TimeoutAdapter);
        // The device report ends with the description emptied: wait for the
        // whole report, so that it does not cross a later click.
        if (!Wait([](const CliView& v) { return v.adapterUp && v.deviceUp && !v.version.empty() && v.descriptions; },
                  Deadline()))
            return TimedOut(CliText::TimeoutDevice);
        return kExitOk;
    }

    int WaitForCatalogue() {
        if (!Wait([](const CliView& v) { return v.network >= 0; }, Deadline())) {
            if (interrupted_()) return TimedOut(CliText::Interrupted);
            Say(CliText::TimeoutService, settings_.cloudHost.c_str(), unsigned(settings_.cloudPort));
            return kExitTimeout;
        }
        if (window_.View().network == 0) {
            Say(CliText::LoginRefused, settings_.cloudAccount.c_str());
            return kExitTimeout;
        }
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
        std::printf("%-16s %-24s %-14s %s\n", ColumnHeading(0, chinese_), ColumnHeading(1, chinese_),
                    ColumnHeading(2, chinese_), ColumnHeading(3, chinese_));
        for (const FirmwareRow& r : v.rows)
            std::printf("%-16s %-24s %-14s %s\n", r.columns[0].c_str(), r.columns[1].c_str(), r.columns[2].c_str(),
                        r.columns[3].c_str());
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

    bool IsSuccessMessage(const std::string& text) const {
        return text == MessageText(MessageId::SuccessUpgrade, chinese_) ||
               text == MessageText(MessageId::SuccessDowngrade, chinese_);
    }

    int Result(int status) {
        if (options_.json) std::printf("{\"type\":\"result\",\"status\":%d}\n", status);
        std::fflush(stdout);
        return status;
    }

    int Flash(int row) {
        const CliView start = window_.View();
        const size_t messages = start.messages.size();
        dlg_.OnListDblClick(row);
        CliView v = window_.View();
        // A warning instead of the question: no adapter or no device now.
        if (v.messages.size() > messages) return Result(kExitFailed);
        if (v.confirmations == start.confirmations) {
            Say(CliText::NotInCatalogue, options_.version.c_str());
            return Result(kExitUsage);
        }
        if (!v.lastAnswer) {
            if (interrupted_()) return Result(TimedOut(CliText::Interrupted));
            Say(CliText::Declined);
            return Result(kExitDeclined);
        }
        window_.ShowProgress(true);
        // The package: the write begins, or the service refuses.
        if (!Wait([&](const CliView& now) {
                return now.progressRanges > start.progressRanges || now.messages.size() > messages;
            }, Deadline()))
            return Result(TimedOut(CliText::TimeoutPackage));
        // The change itself: the workers bound every step of it.
        if (!Wait([&](const CliView& now) { return now.messages.size() > messages; }, Clock::time_point::max())) {
            window_.EndProgressLine();
            Say(CliText::InterruptedWrite);
            return Result(kExitFailed);
        }
        v = window_.View();
        return Result(IsSuccessMessage(v.messages.back().text) ? kExitOk : kExitFailed);
    }

    const CliOptions& options_;
    const TarvelSettings& settings_;
    std::function<bool()> interrupted_;
    bool chinese_ = false;
    LinkAccessHints linkHints_;
    // The window outlives the controller that reports to it.
    CliWindow window_;
    CTarvelDlg dlg_{window_};
};

}  // namespace

int RunCliCommand(const CliOptions& options, const TarvelSettings& settings, uint16_t langId,
                  const std::function<bool()>& interrupted) {
    CliSession session(options, settings, langId, interrupted);
    return session.Run();
}
