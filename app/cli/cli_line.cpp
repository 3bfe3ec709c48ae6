#include "app/cli/cli_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "app/cli/cli_adapters.h"
#include "app/cli/cli_console.h"
#include "app/cli/cli_json.h"
#include "app/cli/cli_line_runs.h"
#include "app/cli/cli_texts.h"
#include "app/cli/terminal.h"
#include "app/settings_store.h"
#include "link/adapter_list.h"
#include "link/adapter_selector.h"
#include "support/printable_text.h"

namespace {

// A refusal before any run started: on standard error, and with --json as
// the error document.
int Refuse(const CliOptions& options, int status, CliText id, const std::string& text) {
    ConsoleLine(stderr, text);
    if (options.json) CliJsonPrint(ErrorJson(status, CliTextCode(id), text));
    return status;
}

// The selectors the line runs with: each --adapter given; else the one
// TARVEL_ADAPTER gives (as the option would); else every adapter this user
// can open now, each by the selector that names it alone. The adapter kept
// in the settings, the window's choice, does not narrow a line.
std::vector<std::string> Selectors(const CliOptions& options, const TarvelSettings& settings) {
    if (!options.adapters.empty()) return options.adapters;
    const char* env = std::getenv(kEnvAdapter);
    if (env && *env && !settings.link.adapter.empty()) return {settings.link.adapter};
    const std::vector<AdapterInfo> all = ListAdapters(SystemAdapterSources(settings.link), AdapterProbe::OpenToCheck);
    std::vector<std::string> selectors;
    for (const AdapterInfo& a : all)
        if (a.state == AdapterState::Ok) selectors.push_back(SelectorFor(a, all));
    return selectors;
}

// Each selector's run, named by the adapter it names now (its port, else
// its node); a selector that names none yet is its own name, and its run
// waits for it. A selector naming several, or two naming one adapter, is a
// usage error.
int PlanRuns(const CliOptions& options, const TarvelSettings& settings, std::vector<LineRun>* runs) {
    const std::vector<AdapterInfo> all = ListAdapters(SystemAdapterSources(settings.link), AdapterProbe::NamesOnly);
    std::vector<std::string> nodes;  // what each run names, to find two naming one
    for (const std::string& text : Selectors(options, settings)) {
        if (int status = CheckSelectorNode(options, text, settings)) return status;
        AdapterSelector selector;
        ParseAdapterSelector(text, &selector);
        const std::vector<AdapterInfo> named = MatchingAdapters(all, selector);
        if (named.size() > 1)
            return SeveralAdaptersError(options, text, static_cast<unsigned>(named.size()), AdapterNamesText(named));
        LineRun run;
        run.selector = text;
        run.name = named.empty() ? (selector.node.empty() ? text : DisplayNode(selector.node)) : named[0].place.Name();
        const std::string node = named.empty() ? (selector.node.empty() ? text : selector.node) : named[0].place.node;
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (SameNode(nodes[i], node))
                return Refuse(options, kExitUsage, CliText::LineSameAdapter,
                              CliPrinted(CliText::LineSameAdapter, (*runs)[i].selector.c_str(), text.c_str()));
        }
        nodes.push_back(node);
        runs->push_back(std::move(run));
    }
    if (runs->empty())
        return Refuse(options, kExitTimeout, CliText::LineNoAdapter, CliTextOf(CliText::LineNoAdapter));
    return kExitOk;
}

std::string NamesOf(const std::vector<LineRun>& runs) {
    std::string names;
    for (const LineRun& r : runs) names += (names.empty() ? "" : ", ") + r.name;
    return names;
}

// The one question of the line, for every adapter at once: the runs are
// then told --yes (several processes cannot share one terminal's answers).
int Confirm(const CliOptions& options, const std::vector<LineRun>& runs) {
    if (options.yes) return kExitOk;
    const std::string what = options.packageFile.empty()
                                 ? CliTextOf(CliText::WhatVersion) + options.version
                                 : CliTextOf(CliText::WhatPackageFile) + CMPrintableText(options.packageFile);
    const std::string question =
        CliPrinted(CliText::LineQuestion, what.c_str(), unsigned(runs.size()), NamesOf(runs).c_str());
    const ConsoleAnswer answer = ConsoleAsk(question);
    const bool yes = answer == ConsoleAnswer::Yes;
    if (options.json) {
        CliJson j;
        j["type"] = "confirm";
        j["code"] = CliTextCode(CliText::LineQuestion);
        j["text"] = question;
        j["answer"] = yes;
        CliJsonPrint(j);
    }
    if (yes) return kExitOk;
    const CliText why = DeclinedText(answer);
    return Refuse(options, kExitDeclined, why, CliTextOf(why));
}

// The arguments of one run: this line's options that each run needs, its
// adapter, and flash --repeat with --yes. Values go as --name=VALUE, so
// that none is read as an option of its own.
std::vector<std::string> RunArguments(const CliOptions& o, const std::string& selector) {
    std::vector<std::string> a;
    if (o.cloudHost) a.push_back("--cloud-host=" + *o.cloudHost);
    if (o.cloudPort) a.push_back("--cloud-port=" + std::to_string(*o.cloudPort));
    if (o.account) a.push_back("--account=" + *o.account);
    if (o.linkPort) a.push_back("--link-port=" + std::to_string(*o.linkPort));
    a.push_back("--timeout=" + std::to_string(o.timeoutSeconds));
    if (o.debugBuilds) a.push_back("--debug-builds");
    if (o.verbose) a.push_back("--verbose");
    if (o.trace) a.push_back("--trace");
    if (!o.logFile.empty()) a.push_back("--log=" + o.logFile);
    if (o.json) a.push_back("--json");
    a.push_back("--yes");
    a.push_back("--adapter=" + selector);
    a.push_back("flash");
    if (o.packageFile.empty()) a.push_back(o.version);
    else a.push_back("--file=" + o.packageFile);
    a.push_back("--repeat");
    if (o.count) a.push_back("--count=" + std::to_string(o.count));
    return a;
}

// 0 when every run succeeded; a signal that cut a change short gives the
// signal's status; runs that all failed alike give their status; 1 else.
int LineStatus(const std::vector<LineRun>& runs) {
    bool allOk = true, signalled = false;
    std::set<int> failures;
    for (const LineRun& r : runs) {
        if (r.status == kExitOk) continue;
        allOk = false;
        if (r.status >= 128) signalled = true;
        failures.insert(r.status);
    }
    if (allOk) return kExitOk;
    if (signalled) return InterruptSignal() ? kExitSignalled : kExitFailed;
    return failures.size() == 1 ? *failures.begin() : kExitFailed;
}

void Summary(const CliOptions& options, const std::vector<LineRun>& runs, int status) {
    unsigned ok = 0, failed = 0, skipped = 0;
    CliJson adapters = CliJson::array();
    for (const LineRun& r : runs) {
        ok += r.ok;
        failed += r.failed;
        skipped += r.skipped;
        if (options.json) {
            CliJson j;
            j["adapter"] = r.name;
            j["selector"] = r.selector;
            j["ok"] = r.ok;
            j["failed"] = r.failed;
            j["skipped"] = r.skipped;
            j["status"] = r.status;
            adapters.push_back(std::move(j));
        } else if (r.status != kExitOk) {
            ConsoleLine(stdout, CliPrinted(CliText::LineAdapterEnded, r.name.c_str(), r.status));
        }
    }
    if (options.json) {
        CliJson j;
        j["type"] = "summary";
        j["adapters"] = std::move(adapters);
        j["ok"] = ok;
        j["failed"] = failed;
        j["skipped"] = skipped;
        j["status"] = status == kExitSignalled ? kExitFailed : status;
        CliJsonPrint(j);
        return;
    }
    ConsoleLine(stdout, CliPrinted(CliText::LineSummary, unsigned(runs.size()), ok, failed, skipped));
}

}  // namespace

int RunLine(const CliOptions& options, const TarvelSettings& settings, const std::function<bool()>& interrupted) {
    std::vector<LineRun> planned;
    if (int status = PlanRuns(options, settings, &planned)) return status;
    if (int status = Confirm(options, planned)) return status;
    if (interrupted()) return kExitFailed;
    std::vector<std::vector<std::string>> args;
    for (const LineRun& r : planned) args.push_back(RunArguments(options, r.selector));
    CLineRuns runs(std::move(planned), options.json);
    runs.Start(SelfProgramPath(), args);
    runs.Follow();
    const int status = LineStatus(runs.Runs());
    Summary(options, runs.Runs(), status);
    std::fflush(stdout);
    return status;
}
