#include "app/cli/cli_session.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/cli/cli_console.h"
#include "app/firmware_rows.h"
#include "app/history.h"
#include "app/language.h"
#include "app/link_hints.h"
#include "app/text_width.h"
#include "app/ui_texts.h"
#include "device/cm_device.h"
#include "support/log.h"
#include "support/printable_text.h"

CliSession::CliSession(const CliOptions& options, const TarvelSettings& settings, uint16_t langId,
                       const std::function<bool()>& interrupted, HistorySink* history)
    : options_(options), settings_(settings), interrupted_(interrupted),
      window_(options.json, options.yes) {
    // The change's events reach the window after the controller's own
    // reactions to them (its messages): what the command waits on.
    dlg_.Changes().AddListener(&window_);
    window_.SetIdentifierProbe([this] { return dlg_.ConnectedIdentity().UidHex(); });
    dlg_.SetHistorySink(history);
    dlg_.OnInitDialog(settings, langId);
    if (options.debugBuilds) dlg_.OnDebugGesture();
}

CliSession::~CliSession() {
    // Reports that arrive while the workers stop have no effect.
    window_.Close();
    dlg_.Close();
}

int CliSession::Run() {
    const int status = RunCommand();
    // A command that failed before it printed its document says so in one
    // (a flash stream ends with its result line instead).
    if (options_.json && status != kExitOk && !printedDocument_ && options_.command != "flash")
        CliJsonPrint(ErrorJson(status, lastCode_, lastText_));
    std::fflush(stdout);
    return status;
}

int CliSession::RunCommand() {
    if (options_.command == "download") return Download();
    if (options_.command == "flash") return options_.repeat ? RunRepeat() : FlashOnce();
    if (int status = WaitForAdapter()) return status;
    if (int status = WaitForDevice()) return status;
    if (options_.command == "status") return Status();
    if (int status = WaitForCatalogue()) return status;
    if (options_.command == "list") return List();
    int row = -1;
    if (int status = FindRow(&row)) return status;
    return Describe(row);
}

// --- Output ------------------------------------------------------------------

void CliSession::Say(CliText id, ...) {
    va_list args;
    va_start(args, id);
    lastText_ = CliPrintedV(id, args);
    va_end(args);
    lastCode_ = CliTextCode(id);
    Log(LogLevel::Info, "cli", "%s: %s", lastCode_.c_str(), lastText_.c_str());
    ConsoleLine(stderr, lastText_);
    if (options_.json && options_.command == "flash") CliJsonPrint(MessageJson(lastCode_, "error", lastText_));
}

void CliSession::Tell(CliText id, ...) {
    va_list args;
    va_start(args, id);
    const std::string text = CliPrintedV(id, args);
    va_end(args);
    if (options_.json) CliJsonPrint(MessageJson(CliTextCode(id), "information", text));
    else ConsoleLine(stdout, text);
}

void CliSession::ResultLine(const UnitReport& r) {
    if (!options_.json) return;
    CliJson j;
    j["type"] = "result";
    j["status"] = r.status;
    j["code"] = r.result ? ChangeOutcomeName(r.result->outcome) : (r.status == kExitOk ? "success" : lastCode_);
    if (r.result) {
        j["versionBefore"] = r.versionBefore ? CliJson(*r.versionBefore) : CliJson(nullptr);
        j["version"] = r.versionWritten.empty() ? CliJson(nullptr) : CliJson(r.versionWritten);
        j["versionAfter"] = r.result->seen.known ? CliJson(r.result->seen.Text()) : CliJson(nullptr);
    }
    CliJsonPrint(j);
}

// --- Waits -------------------------------------------------------------------

CliSession::Clock::time_point CliSession::Deadline() const {
    return Clock::now() + std::chrono::seconds(options_.timeoutSeconds);
}

bool CliSession::Wait(const std::function<bool(const CliView&)>& done, Clock::time_point deadline) {
    return window_.WaitUntil(done, deadline, interrupted_);
}

// A package file and the status of the controller need no service.
bool CliSession::NeedsService() const { return options_.command != "status" && options_.packageFile.empty(); }

// A refused login is final for a command that needs the service: it ends
// the waits for the adapter and the controller as well.
bool CliSession::LoginRefused(const CliView& v) const { return NeedsService() && v.network == 0; }

int CliSession::RefusedLogin() {
    Say(CliText::LoginRefused, settings_.cloudAccount.c_str());
    return kExitLoginRefused;
}

// A status for a wait that did not end well: interrupted, or timed out.
int CliSession::TimedOut(CliText id) {
    const bool interrupted = interrupted_();
    Say(interrupted ? CliText::Interrupted : id);
    AbandonChange();
    return interrupted ? kExitFailed : kExitTimeout;
}

// The record of a change this command gives up on, if one is open, keeps
// the message just shown, as every other end keeps its own.
void CliSession::AbandonChange() { dlg_.Changes().Close(lastText_); }

int CliSession::WaitForAdapter() {
    const Clock::time_point deadline = Deadline();
    auto adapterUp = [this](const CliView& v) { return v.adapterUp || LoginRefused(v); };
    // While the adapter is not up, the user hears why a device that is
    // plugged in cannot be used as soon as the links know it.
    bool adapter = false;
    while (!adapter && Clock::now() < deadline && !interrupted_()) {
        adapter = Wait(adapterUp, std::min(deadline, Clock::now() + kLinkHintCheckInterval));
        if (adapter) break;
        if (int status = SeveralAdaptersNamed()) return status;
        ReportLinkHints();
    }
    if (LoginRefused(window_.View())) return RefusedLogin();
    // The adapter chosen is named: with several on the bench, which one
    // did not come matters.
    if (!adapter && !settings_.link.adapter.empty() && !interrupted_()) {
        Say(CliText::TimeoutSelectedAdapter, settings_.link.adapter.c_str());
        return kExitTimeout;
    }
    if (!adapter) return TimedOut(CliText::TimeoutAdapter);
    return kExitOk;
}

void CliSession::ReportLinkHints() {
    for (const std::string& text : dlg_.TakeLinkHints()) std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// The selector names several adapters plugged in since the start (two with
// one serial number): the links open none of them, and waiting longer
// changes nothing. A usage error, as at the start.
int CliSession::SeveralAdaptersNamed() {
    for (const LinkAccessReport& r : {dlg_.HidAccess(), dlg_.UartAccess()}) {
        if (r.problem != LinkAccessProblem::SeveralMatch) continue;
        const auto count = static_cast<unsigned>(1 + std::count(r.device.begin(), r.device.end(), ','));
        Say(CliText::AdapterAmbiguous, settings_.link.adapter.c_str(), count, r.device.c_str());
        return kExitUsage;
    }
    return kExitOk;
}

int CliSession::WaitForDevice(uint64_t reportsSeen, bool bounded) {
    // The device report ends with the description emptied: wait for the
    // whole report, so that it does not cross a later click.
    const bool device = Wait(
        [&](const CliView& v) {
            return (v.adapterUp && v.deviceUp && !v.version.empty() && v.reportComplete &&
                    v.deviceReports > reportsSeen) ||
                   LoginRefused(v);
        },
        bounded ? Deadline() : Clock::time_point::max());
    if (LoginRefused(window_.View())) return RefusedLogin();
    if (!device) return TimedOut(CliText::TimeoutDevice);
    const CliIdentity d = Identify();
    Log(LogLevel::Verbose, "cli", "controller %s: type %u, hardware version %u, %s \"%s\"", d.uid.c_str(),
        unsigned(d.deviceType), unsigned(d.hardwareVersion), d.versionText.c_str(), d.model.c_str());
    return kExitOk;
}

int CliSession::WaitForCatalogue(uint64_t fillsSeen) {
    if (!Wait([](const CliView& v) { return v.network >= 0; }, Deadline())) {
        if (interrupted_()) return TimedOut(CliText::Interrupted);
        Say(CliText::TimeoutService, settings_.cloudHost.c_str(), unsigned(settings_.cloudPort));
        return kExitTimeout;
    }
    if (window_.View().network == 0) return RefusedLogin();
    if (!Wait([fillsSeen](const CliView& v) { return v.fills > fillsSeen; }, Deadline()))
        return TimedOut(CliText::TimeoutCatalogue);
    const CliView view = window_.View();
    if (view.fillResult != 0) {
        Say(CliText::CatalogueError, view.fillResult);
        return kExitTimeout;
    }
    Log(LogLevel::Verbose, "cli", "catalogue: %u builds", unsigned(view.rows.size()));
    return kExitOk;
}

// The row of the build named by options_.version: the non-debug build of
// that number first, unless "(Debug)" asks for the debug one. The syntax
// was checked before anything was waited for.
int CliSession::FindRow(int* row) {
    ParsedVersion want;
    ParseVersion(options_.version, &want);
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

// --- status, list, describe ----------------------------------------------------

CliIdentity CliSession::Identify() const {
    // One snapshot: the identifier and the rest are the same controller's.
    const DeviceIdentity id = dlg_.ConnectedIdentity();
    CMDevice record = RecordOf(id);
    CliIdentity d;
    d.deviceType = id.deviceType;
    d.hardwareVersion = id.hardwareVersion;
    d.model = record.GetModelName();
    d.versionText = record.GetVersionText();
    d.bootLoader = id.inBootLoader;
    d.uid = id.UidHex();
    if (d.bootLoader) d.bootLoaderVersion = std::to_string(id.versionMajor) + "." + std::to_string(id.versionMinor);
    else d.version = VersionOf(id.versionMajor, id.versionMinor, id.versionPatch);
    const CTarvelDlg::LinkInUse link = dlg_.CurrentLink();
    switch (link.kind) {
        case LinkHid: d.linkKind = "hid"; break;
        case LinkUart: d.linkKind = "serial"; break;
        case LinkSocket: d.linkKind = "tcp"; break;
        default: break;
    }
    d.adapter = link.adapter;
    return d;
}

int CliSession::Status() {
    const CliIdentity d = Identify();
    if (options_.json) {
        CliJsonPrint(StatusJson(d));
        printedDocument_ = true;
        return kExitOk;
    }
    const std::string rows[][2] = {{CliTextOf(CliText::ModelLabel), d.model},
                                   {CliTextOf(CliText::FirmwareLabel), d.versionText},
                                   {CliTextOf(CliText::IdentifierLabel), d.uid}};
    size_t width = 0;
    for (const auto& r : rows) width = std::max(width, DisplayWidth(r[0]));
    for (const auto& r : rows) ConsoleLine(stdout, PadToWidth(r[0], width + 1) + r[1]);
    return kExitOk;
}

int CliSession::List() {
    const CliView v = window_.View();
    if (options_.json) {
        CliJsonPrint(ListJson(v.rows));
        printedDocument_ = true;
        return kExitOk;
    }
    std::vector<std::vector<std::string>> table;
    table.push_back({});
    for (int c = 0; c < kFirmwareColumns; ++c) table.back().push_back(ColumnHeading(c));
    for (const FirmwareRow& r : v.rows) table.push_back({r.columns, r.columns + kFirmwareColumns});
    std::printf("%s", TableText(table).c_str());
    return kExitOk;
}

int CliSession::Describe(int row) {
    const CliView asked = window_.View();
    const uint64_t before = asked.descriptions;
    dlg_.RequestDescription(asked.rows[static_cast<size_t>(row)]);
    // The answer sets the description field.
    if (!Wait([before](const CliView& v) { return v.descriptions >= before + 1; }, Deadline()))
        return TimedOut(CliText::TimeoutDescription);
    const CliView v = window_.View();
    if (options_.json) {
        CliJsonPrint(DescribeJson(v.rows[static_cast<size_t>(row)], v.description));
        printedDocument_ = true;
    } else {
        std::printf("%s\n", v.description.c_str());
    }
    return kExitOk;
}

// --- flash, one controller -------------------------------------------------------

int CliSession::FlashOnce() {
    UnitReport report;
    int status = kExitOk;
    // A package file is read and verified before anything waits: a damaged
    // one is refused at once, and nothing reaches the controller.
    if (!options_.packageFile.empty()) status = ReadPackage();
    if (!status) status = WaitForAdapter();
    if (!status) status = WaitForDevice();
    int row = -1;
    if (!status && !filePackage_) status = WaitForCatalogue();
    if (!status && !filePackage_) status = FindRow(&row);
    if (!status) status = ChangeConnected(row, &report);
    report.status = status;
    ResultLine(report);
    return status;
}

int CliSession::ChangeConnected(int row, UnitReport* report) {
    const auto started = Clock::now();
    const CliView start = window_.View();
    report->identity = Identify();
    report->versionBefore = report->identity.version;
    std::string version;
    uint32_t firmwareBytes = 0, resourceBytes = 0;
    FirmwareRow entry;
    if (filePackage_) {
        const PackageManifest& m = filePackage_->manifest;
        version = VersionOf(m.major, m.minor, m.patch);
        firmwareBytes = m.firmwareLength;
        resourceBytes = m.resourceLength;
    } else {
        entry = start.rows[static_cast<size_t>(row)];
        version = VersionOf(entry.major, entry.minor, entry.patch);
        firmwareBytes = entry.firmwareSize;
        resourceBytes = entry.resourceSize;
    }
    report->versionWritten = version;
    Log(LogLevel::Info, "cli", "change of controller %s from %s to %s (%s)", report->identity.uid.c_str(),
        report->identity.versionText.c_str(), version.c_str(), filePackage_ ? fileSource_.c_str() : "the service");
    window_.BeginChange(firmwareBytes, resourceBytes);
    if (filePackage_) dlg_.Changes().Install(*filePackage_, fileSource_);
    else dlg_.Changes().Request(entry, "service " + dlg_.ServiceAddress());
    const int status = AwaitChange(start, !filePackage_, version);
    window_.EndProgress();
    const CliView end = window_.View();
    if (end.results > start.results) report->result = end.lastResult;
    report->seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return status;
}

// After the change began: the question's answer, then the change until its
// result, as the change session's events tell them.
int CliSession::AwaitChange(const CliView& start, bool fromService, const std::string& version) {
    CliView v = window_.View();
    // A warning instead of the question: no adapter or no device now, or a
    // package file for another controller.
    if (v.refusals > start.refusals) {
        lastCode_ = v.lastRefusal.code;
        lastText_ = v.lastRefusal.text;
        return kExitFailed;
    }
    if (v.questions == start.questions || v.lastAnswer != ConsoleAnswer::Yes) {
        if (interrupted_()) return TimedOut(CliText::Interrupted);
        Say(DeclinedText(v.lastAnswer));
        return kExitDeclined;
    }
    if (fromService) window_.ShowDownload(version, dlg_.ServiceAddress());
    // The package: the write begins, or the change ends before it (the
    // service refuses, the package is refused). A file's write begins at
    // once or ends with a message.
    if (!Wait([&](const CliView& now) { return now.writes > start.writes || now.results > start.results; },
              fromService ? Deadline() : Clock::time_point::max()))
        return TimedOut(CliText::TimeoutPackage);
    // The change itself: the workers bound every step of it. Its result,
    // not its message, says how it ended.
    if (!Wait([&](const CliView& now) { return now.results > start.results; }, Clock::time_point::max())) {
        window_.EndProgress();
        // Say truthfully which stage was cut: the firmware write leaves the
        // controller in its boot loader, the resource write does not.
        const CliView cut = window_.View();
        Say(cut.stage == ChangeStage::Resource ? CliText::InterruptedResource : CliText::InterruptedWrite);
        AbandonChange();
        return kExitFailed;
    }
    return window_.View().lastResult.Succeeded() ? kExitOk : kExitFailed;
}

// --- download ----------------------------------------------------------------------

int CliSession::Download() {
    uint8_t uid[CDeviceBase::kUidLength] = {};
    uint16_t type, hardware;
    if (options_.deviceType) {
        type = *options_.deviceType;
        hardware = *options_.hardwareVersion;
        dlg_.SelectCatalogue(type, hardware);
    } else {
        if (int status = WaitForAdapter()) return status;
        if (int status = WaitForDevice()) return status;
        const DeviceIdentity connected = dlg_.ConnectedIdentity();
        type = connected.deviceType;
        hardware = connected.hardwareVersion;
        std::memcpy(uid, connected.uid.data(), sizeof uid);
    }
    if (int status = WaitForCatalogue()) return status;
    int row = -1;
    if (int status = FindRow(&row)) return status;

    // The package arrives on the client's thread, maybe after this command
    // has given up: the slot outlives the command.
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

int CliSession::SavePackage(const CTarvelDlg::FetchedPackage& got, uint16_t type, uint16_t hardware) {
    if (got.result != 0 || got.firmware.empty()) {
        lastCode_ = MessageCode(MessageId::NoPackage);
        lastText_ = MessageText(MessageId::NoPackage);
        ConsoleLine(stderr, lastText_);
        return kExitFailed;
    }
    // A package whose images are not the catalogue's sizes is not kept: the
    // same check the write makes, so no file holds what the controller
    // would refuse.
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
    // Asked once, right before the write: a Ctrl+C from here on lets the
    // file land whole and the run end as its write did (CliExitStatus).
    if (interrupted_()) return TimedOut(CliText::Interrupted);
    std::string sha;
    if (PackageProblem p = WritePackageFile(options_.output, contents, &sha); !p.Ok())
        return Refuse(options_.output, p);
    const std::string version = ManifestVersionText(m);
    if (options_.json) {
        CliJson j;
        j["file"] = options_.output;
        j["version"] = version;
        j["deviceType"] = type;
        j["hardwareVersion"] = hardware;
        j["firmwareLength"] = m.firmwareLength;
        j["resourceLength"] = m.resourceLength;
        j["sha256"] = sha;
        CliJsonPrint(j);
        printedDocument_ = true;
    } else {
        std::printf(CliTextOf(CliText::PackageWritten), CMPrintableText(options_.output).c_str(),
                    version.c_str(), unsigned(type), unsigned(hardware), unsigned(m.firmwareLength),
                    unsigned(m.resourceLength), sha.c_str());
        std::printf("\n");
    }
    return kExitOk;
}

// --- package files -------------------------------------------------------------------

int CliSession::Refuse(const std::string& file, const PackageProblem& problem) {
    const std::string why = PackageProblemText(problem);
    Say(CliText::PackageRefused, CMPrintableText(file).c_str(), why.c_str());
    return kExitFailed;
}

int CliSession::ReadPackage() {
    auto contents = std::make_unique<PackageContents>();
    std::string sha;
    const PackageProblem p = ReadPackageFile(options_.packageFile, contents.get(), &sha);
    fileSource_ = "file " + options_.packageFile + (sha.empty() ? "" : " sha256:" + sha);
    if (!p.Ok()) {
        dlg_.RecordRefusedFile(fileSource_, PackageProblemText(p));
        return Refuse(options_.packageFile, p);
    }
    filePackage_ = std::move(contents);
    return kExitOk;
}
