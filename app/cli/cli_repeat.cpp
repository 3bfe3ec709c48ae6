// flash --repeat: a production line. One controller after another is
// changed with the same build: after each change the run waits for that
// controller to leave the bus and the next one (another identifier) to
// arrive. Part of CliSession (the waits and the change are in
// cli_session.cpp).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "app/cli/cli_console.h"
#include "app/cli/cli_session.h"
#include "support/log.h"

void CliSession::UnitLine(unsigned unit, const UnitReport& r) {
    const bool ok = r.status == kExitOk;
    const bool seen = r.result && r.result->seen.known;
    if (options_.json) {
        CliJson j;
        j["type"] = "unit";
        j["unit"] = unit;
        j["uid"] = r.identity.uid;
        j["deviceType"] = r.identity.deviceType;
        j["hardwareVersion"] = r.identity.hardwareVersion;
        j["model"] = r.identity.model;
        j["versionBefore"] = r.versionBefore ? CliJson(*r.versionBefore) : CliJson(nullptr);
        j["version"] = r.versionWritten;
        j["versionAfter"] = seen ? CliJson(r.result->seen.Text()) : CliJson(nullptr);
        j["result"] = ok ? "ok" : "failed";
        j["code"] = r.result ? ChangeOutcomeName(r.result->outcome) : (ok ? "success" : lastCode_.c_str());
        j["status"] = r.status;
        j["seconds"] = std::round(r.seconds * 10.0) / 10.0;
        CliJsonPrint(j);
        return;
    }
    // In its boot loader a controller has no application version: its
    // version text says which loader it runs.
    const std::string before = r.versionBefore ? *r.versionBefore : r.identity.versionText;
    const std::string after = seen ? r.result->seen.Text() : "-";
    char text[512];
    // A controller the tool has no model name for still gets its column.
    const std::string model = r.identity.model.empty() ? "-" : r.identity.model;
    std::snprintf(text, sizeof text, CliTextOf(CliText::UnitLine), unit, r.identity.uid.c_str(),
                  model.c_str(), before.c_str(), after.c_str(),
                  CliTextOf(ok ? CliText::UnitOk : CliText::UnitFailed), r.seconds);
    ConsoleLine(stdout, text);
}

// Waits (for as long as it takes, or a signal) until the controller `uid`
// has left the bus, or another one answers in its place. *reportsSeen is
// then the count of device reports before the next controller's, and
// *fillsSeen that of the catalogue fills that belong to the one that left.
bool CliSession::WaitForDeparture(const std::string& uid, uint64_t* reportsSeen, uint64_t* fillsSeen) {
    for (;;) {
        const CliView v = window_.View();
        if (!v.deviceUp) {
            *reportsSeen = v.deviceReports;
            // Catalogue answers still on their way belong to it too.
            *fillsSeen = v.fills;
            return true;
        }
        // Another one is there already (it came while the change ended).
        // The identity is read before the window hears of it: its report
        // may have begun (then it is the one to wait for, and its catalogue
        // the one asked for since that beginning) or may be still to come.
        const std::string now = Identify().uid;
        if (now != uid) {
            const bool begun = v.deviceUp && v.reportUid == now;
            *reportsSeen = begun ? v.reportsBegun - 1 : v.reportsBegun;
            *fillsSeen = begun ? v.fillsAtLastReport : v.fills;
            return true;
        }
        // Still there: wait for the next report, a restart of the same
        // controller or its loss.
        const uint64_t seen = v.deviceReports;
        if (!Wait([seen](const CliView& now) { return !now.deviceUp || now.deviceReports > seen; },
                  Clock::time_point::max()))
            return false;
    }
}

int CliSession::RunRepeat() {
    int first = kExitOk;
    if (!options_.packageFile.empty()) first = ReadPackage();
    if (!first) first = WaitForAdapter();
    if (first) {
        UnitReport report;
        report.status = first;
        ResultLine(report);
        return first;
    }
    // A controller changed well in this run is not changed again; one that
    // failed is when it is put back, as its message asks.
    std::set<std::string> done;
    unsigned ok = 0, failed = 0, skipped = 0;
    uint64_t reportsSeen = 0;
    uint64_t fillsSeen = 0;
    int ended = kExitOk;  // a status that ends the run before its count
    auto counted = [&] { return ok + failed; };
    while ((options_.count == 0 || counted() < options_.count) && !interrupted_()) {
        // A line waits for its operator: the arrival of a controller is not
        // bounded by --timeout, only by a signal.
        if (int arrived = WaitForDevice(reportsSeen, /*bounded=*/false)) {
            if (arrived == kExitLoginRefused) ended = arrived;
            break;
        }
        const CliView arrived = window_.View();
        reportsSeen = arrived.deviceReports;
        // No catalogue answer from before this controller's report is its own.
        fillsSeen = std::max(fillsSeen, arrived.fillsAtLastReport);
        const CliIdentity id = Identify();
        if (done.count(id.uid)) {
            ++skipped;
            Tell(CliText::UnitSkipped, id.uid.c_str());
        } else {
            UnitReport report;
            report.identity = id;
            report.versionBefore = id.version;
            report.versionWritten = filePackage_ ? VersionOf(filePackage_->manifest.major, filePackage_->manifest.minor,
                                                             filePackage_->manifest.patch)
                                                 : options_.version;
            int row = -1;
            int unitStatus = filePackage_ ? kExitOk : WaitForCatalogue(fillsSeen);
            if (!unitStatus && !filePackage_) unitStatus = FindRow(&row);
            if (!unitStatus) {
                unitStatus = ChangeConnected(row, &report);
            } else if (!interrupted_() && unitStatus != kExitLoginRefused) {
                // Refused before its change: recorded all the same, so that
                // the history holds every unit of the line.
                dlg_.RecordRefusedFile("service " + dlg_.ServiceAddress(), lastText_);
            }
            report.status = unitStatus;
            const bool cut = lastCode_ == CliTextCode(CliText::InterruptedWrite) ||
                             lastCode_ == CliTextCode(CliText::InterruptedResource);
            // A signal before the change began: no unit. One that cut the
            // change: a failed unit, and the signal's status for the run.
            if (interrupted_() && unitStatus != kExitOk && !cut) break;
            if (unitStatus == kExitLoginRefused || unitStatus == kExitDeclined) {
                ended = unitStatus;
                break;
            }
            if (unitStatus == kExitOk) {
                ++ok;
                done.insert(id.uid);
            } else {
                ++failed;
            }
            UnitLine(ok + failed, report);
            if (cut) {
                ended = kExitSignalled;
                break;
            }
            // The answer to the first question holds for the whole run.
            window_.ConfirmFromNow();
        }
        if (options_.count && counted() >= options_.count) break;
        Tell(CliText::NextUnit);
        if (!WaitForDeparture(id.uid, &reportsSeen, &fillsSeen)) break;
        Log(LogLevel::Verbose, "cli", "controller %s left the bus", id.uid.c_str());
    }
    const int status = ended != kExitOk ? ended : (failed == 0 && ok > 0 ? kExitOk : kExitFailed);
    char summary[256];
    std::snprintf(summary, sizeof summary, CliTextOf(CliText::Summary), ok, failed, skipped);
    Log(LogLevel::Info, "cli", "%s", summary);
    if (options_.json) {
        CliJson j;
        j["type"] = "summary";
        j["ok"] = ok;
        j["failed"] = failed;
        j["skipped"] = skipped;
        j["status"] = status == kExitSignalled ? kExitFailed : status;
        CliJsonPrint(j);
    } else {
        ConsoleLine(stdout, summary);
    }
    return status;
}
