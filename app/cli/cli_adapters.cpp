/*
 * Answers two questions about USB adapters: which ones the host shows, and whether a command's
 * selector can lead to one of them. Both paths list the adapters and narrow the list through the
 * parsed selector, but the listing command probes by opening, while the check before a command
 * asks for names only. The check settles cheap, certain refusals first and the count of matches
 * last. Its refusals go to standard error, and with --json also out as an error document, and
 * return kExitUsage.
 */
#include "app/cli/cli_adapters.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/adapter_report.h"
#include "app/cli/cli_console.h"
#include "app/cli/cli_json.h"
#include "app/cli/cli_texts.h"
#include "app/text_width.h"
#include "link/adapter_selector.h"
#include "support/printable_text.h"

namespace {

// Unknown shares the text of Error. The return after the switch also covers a value outside the
// enumeration.
CliText StateText(AdapterState state) {
    switch (state) {
        case AdapterState::Ok: return CliText::AdapterStateOk;
        case AdapterState::Permission: return CliText::AdapterStatePermission;
        case AdapterState::Held: return CliText::AdapterStateHeld;
        case AdapterState::Error:
        case AdapterState::Unknown: break;
    }
    return CliText::AdapterStateError;
}

std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

// Row 0 holds the headings, so its five cells and those of each adapter row must keep the same
// order.
std::string TableOf(const std::vector<AdapterInfo>& adapters) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({CliTextOf(CliText::AdapterKindLabel), CliTextOf(CliText::AdapterPortLabel),
                    CliTextOf(CliText::AdapterSerialLabel), CliTextOf(CliText::AdapterNodeLabel),
                    CliTextOf(CliText::AdapterStateLabel)});
    for (const AdapterInfo& a : adapters) {
        rows.push_back({a.kind == AdapterKind::Hid ? "HID" : CliTextOf(CliText::AdapterSerialKind),
                        OrDash(a.place.port), OrDash(a.place.serial), DisplayNode(a.place.node),
                        CliTextOf(StateText(a.state))});
    }
    return TableText(rows);
}

// An empty setting is not handled here: callers look at Active() or at the kind before they rely
// on the result.
AdapterSelector SelectorOf(const TarvelSettings& settings) {
    AdapterSelector selector;
    ParseAdapterSelector(settings.link.adapter, &selector);
    return selector;
}

}  // namespace

int RunAdaptersCommand(const CliOptions& options, const TarvelSettings& settings) {
    // The whole list is probed before the selector narrows it, so the selector limits what is
    // shown, not what is opened.
    std::vector<AdapterInfo> adapters = ListAdapters(SystemAdapterSources(settings.link), AdapterProbe::OpenToCheck);
    const AdapterSelector selector = SelectorOf(settings);
    if (selector.Active()) adapters = MatchingAdapters(adapters, selector);
    // JSON is tested before emptiness, so a script gets a document even when there are no
    // adapters; the sentence for people would break its parser.
    if (options.json) {
        std::printf("%s\n", AdaptersJsonText(adapters).c_str());
    } else if (adapters.empty()) {
        ConsoleLine(stdout, CliTextOf(CliText::NoAdapters));
    } else {
        std::printf("%s", TableOf(adapters).c_str());
    }
    std::fflush(stdout);
    return kExitOk;
}

std::vector<AdapterInfo> AdaptersNamed(const TarvelSettings& settings) {
    const AdapterSelector selector = SelectorOf(settings);
    // No selector gives an empty list here, unlike in the adapters command, where it means every
    // adapter.
    if (!selector.Active()) return {};
    return MatchingAdapters(ListAdapters(SystemAdapterSources(settings.link), AdapterProbe::NamesOnly), selector);
}

std::string AdapterNamesText(const std::vector<AdapterInfo>& adapters) {
    std::string text;
    for (const AdapterInfo& a : adapters) {
        if (!text.empty()) text += ", ";
        // The conditional spans the whole sum: port 1-2.3 gives "1-2.3 (/dev/hidraw3)", and an
        // adapter without a port gives its node alone, without parentheses.
        text += a.place.port.empty() ? DisplayNode(a.place.node) : a.place.port + " (" + DisplayNode(a.place.node) + ")";
    }
    return text;
}

int SeveralAdaptersError(const CliOptions& options, const std::string& selector, unsigned count,
                         const std::string& names) {
    const std::string text = CliPrinted(CliText::AdapterAmbiguous, selector.c_str(), count, names.c_str());
    ConsoleLine(stderr, text);
    if (options.json) CliJsonPrint(ErrorJson(kExitUsage, CliTextCode(CliText::AdapterAmbiguous), text));
    return kExitUsage;
}

// Judges `text`, not the selector in `settings`, which supplies only the sysfs root; a selector
// can thus be checked before it is stored there.
int CheckSelectorNode(const CliOptions& options, const std::string& text, const TarvelSettings& settings) {
    AdapterSelector selector;
    ParseAdapterSelector(text, &selector);
    if (selector.kind != AdapterSelectorKind::HidNode && selector.kind != AdapterSelectorKind::SerialNode)
        return kExitOk;
    std::string kindName;
    std::string what;
    switch (AdapterNodeKindOf(selector.node, settings.link.sysfsRoot, &kindName)) {
        // An absent node passes because it may appear once the adapter is plugged in.
        case AdapterNodeKind::Absent:
        case AdapterNodeKind::Device: return kExitOk;
        case AdapterNodeKind::RegularFile: what = CliTextOf(CliText::AdapterNodeFile); break;
        case AdapterNodeKind::Folder: what = CliTextOf(CliText::AdapterNodeFolder); break;
        case AdapterNodeKind::Fifo: what = CliTextOf(CliText::AdapterNodeFifo); break;
        case AdapterNodeKind::Socket: what = CliTextOf(CliText::AdapterNodeSocket); break;
        case AdapterNodeKind::OtherDevice:
            what = CliPrinted(CliText::AdapterNodeOther, CMPrintableText(kindName).c_str());
            break;
    }
    const std::string message = CliPrinted(CliText::AdapterNotADevice, text.c_str(), what.c_str());
    ConsoleLine(stderr, message);
    if (options.json) CliJsonPrint(ErrorJson(kExitUsage, CliTextCode(CliText::AdapterNotADevice), message));
    return kExitUsage;
}

int CheckAdapterChoice(const CliOptions& options, const TarvelSettings& settings) {
    const std::string& selector = settings.link.adapter;
    if (selector.empty()) return kExitOk;
    // Must precede the serial branch below: a regular file named as a serial node exists, so that
    // branch alone would accept it without a word.
    if (int status = CheckSelectorNode(options, selector, settings)) return status;
    const AdapterSelector parsed = SelectorOf(settings);
    // A link service is not looked for among the USB adapters, nor is a
    // serial node: the link opens it as named, once it is there.
    if (parsed.kind == AdapterSelectorKind::LinkService) return kExitOk;
    if (parsed.kind == AdapterSelectorKind::SerialNode) {
        // With the error code, exists() does not throw on a failed lookup but returns false, which
        // leads to the waiting notice.
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::path(parsed.node), ec))
            ConsoleLine(stderr, CliPrinted(CliText::AdapterWaiting, selector.c_str()));
        return kExitOk;
    }
    const std::vector<AdapterInfo> named = AdaptersNamed(settings);
    // Two matches end the command with kExitUsage, one passes silently, and none prints the notice
    // yet still returns kExitOk.
    if (named.size() > 1)
        return SeveralAdaptersError(options, selector, static_cast<unsigned>(named.size()), AdapterNamesText(named));
    if (named.empty()) ConsoleLine(stderr, CliPrinted(CliText::AdapterWaiting, selector.c_str()));
    return kExitOk;
}
