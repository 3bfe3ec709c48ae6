// One run of a tarvel-cli command on a controller of its own: the waits
// (each bounded by --timeout), the commands, and their output.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/change_record.h"
#include "app/cli/cli_json.h"
#include "app/cli/cli_options.h"
#include "app/cli/cli_texts.h"
#include "app/cli/cli_window.h"
#include "app/settings.h"
#include "app/tarvel_dlg.h"
#include "package/package_file.h"

class CliSession {
public:
    CliSession(const CliOptions& options, const TarvelSettings& settings, uint16_t langId,
               const std::function<bool()>& interrupted, HistorySink* history);
    ~CliSession();
    CliSession(const CliSession&) = delete;
    CliSession& operator=(const CliSession&) = delete;

    // Runs the command and returns its exit status. With --json it prints
    // one document (an error document when it fails), or for flash one
    // object a line ending with the result line.
    int Run();

private:
    using Clock = std::chrono::steady_clock;

    // What one change did, for its result line and a production line's
    // summary.
    struct UnitReport {
        CliIdentity identity;
        std::optional<std::string> versionBefore;
        std::string versionWritten;
        std::optional<ChangeResult> result;  // none: it ended before its change
        int status = 0;
        double seconds = 0;
    };

    int RunCommand();
    int Status();
    int List();
    int Describe(int row);
    int Download();
    int SavePackage(const CTarvelDlg::FetchedPackage& got, uint16_t type, uint16_t hardware);
    int FlashOnce();
    // --repeat, one controller after another (cli_repeat.cpp).
    int RunRepeat();
    bool WaitForDeparture(const std::string& uid, uint64_t* reportsSeen, uint64_t* fillsSeen);

    Clock::time_point Deadline() const;
    bool Wait(const std::function<bool(const CliView&)>& done, Clock::time_point deadline);
    bool NeedsService() const;
    bool LoginRefused(const CliView& v) const;
    int RefusedLogin();
    int TimedOut(CliText id);
    void AbandonChange();
    int WaitForAdapter();
    int SeveralAdaptersNamed();
    // Tells, once per cause, why a plugged-in adapter or serial port cannot
    // be used: on standard error, so that --json output stays clean.
    void ReportLinkHints();
    // A complete device report of a controller present (the first after
    // `reportsSeen` device reports).
    int WaitForDevice(uint64_t reportsSeen = 0, bool bounded = true);
    // The login, then a catalogue filled after `fillsSeen` fills.
    int WaitForCatalogue(uint64_t fillsSeen = 0);
    int FindRow(int* row);
    int ReadPackage();
    int Refuse(const std::string& file, const PackageProblem& problem);

    // One change on the controller connected now: the build of `row`, or
    // the package file when row is -1. Fills *report.
    int ChangeConnected(int row, UnitReport* report);
    int AwaitChange(const CliView& start, bool fromService, const std::string& version);
    CliIdentity Identify() const;

    // An error line on standard error (and a message line in a --json
    // stream), in the user's language; its code is kept for the result.
    void Say(CliText id, ...);
    // A line of information on standard output (a message line with --json).
    void Tell(CliText id, ...);
    // The --json result line of a change (or of a flash that ended before
    // its change).
    void ResultLine(const UnitReport& report);
    void UnitLine(unsigned unit, const UnitReport& report);

    const CliOptions& options_;
    const TarvelSettings& settings_;
    std::function<bool()> interrupted_;
    // The window outlives the controller that reports to it.
    CliWindow window_;
    CTarvelDlg dlg_{window_};
    std::unique_ptr<PackageContents> filePackage_;
    std::string fileSource_;
    // The code and text of the last line said, for the result or the error
    // document.
    std::string lastCode_, lastText_;
    // The command prints a JSON document or stream of its own already.
    bool printedDocument_ = false;
};
