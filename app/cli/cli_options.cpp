#include "app/cli/cli_options.h"

#include <cerrno>
#include <cstdlib>

#include "app/cli/cli_texts.h"
#include "app/settings_store.h"
#include "app/stored_settings.h"
#include "app/ui_texts.h"
#include "link/adapter_selector.h"

namespace {

// Options that take a value, as "--name VALUE" or "--name=VALUE".
const char* const kValueOptions[] = {"--cloud-host", "--cloud-port", "--account", "--link-port", "--serial",
                                     "--timeout",    "--file",       "--output",  "--type",      "--hw",
                                     "--limit",      "--log",        "--count",   "--adapter"};

// A whole number in [0, max], decimal or 0x-hexadecimal (hardware versions
// are often written in hex, as the simulator and the controller's label do).
bool ParseNumber(const std::string& text, unsigned long max, unsigned long* out) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    *out = v;
    return true;
}

bool TakesValue(const std::string& name) {
    for (const char* o : kValueOptions)
        if (name == o) return true;
    return false;
}

std::string SetValue(const std::string& name, const std::string& value, CliOptions* o) {
    std::string problem;
    if (name == "--cloud-host") {
        problem = CheckHost(value);
        if (problem.empty()) o->cloudHost = value;
    } else if (name == "--cloud-port" || name == "--link-port") {
        uint16_t port = 0;
        problem = CheckPort(value, &port);
        if (problem.empty()) (name == "--cloud-port" ? o->cloudPort : o->linkPort) = port;
    } else if (name == "--account") {
        problem = CheckLoginText("account", value);
        if (problem.empty()) o->account = value;
    } else if (name == "--serial") {
        if (value.empty()) problem = CliTextOf(CliText::SerialPathEmpty);
        else o->serialPath = value;
    } else if (name == "--adapter") {
        // Blanks around it are no part of it (a value pasted from a table).
        const size_t first = value.find_first_not_of(" \t");
        const size_t last = value.find_last_not_of(" \t");
        const std::string selector = first == std::string::npos ? "" : value.substr(first, last - first + 1);
        AdapterSelector parsed;
        if (selector.empty()) problem = CliTextOf(CliText::AdapterSelectorEmpty);
        else problem = AdapterSelectorText(ParseAdapterSelector(selector, &parsed));
        if (problem.empty()) o->adapters.push_back(selector);
    } else if (name == "--log") {
        if (value.empty()) problem = CliTextOf(CliText::LogFileEmpty);
        else o->logFile = value;
    } else if (name == "--file" || name == "--output") {
        if (value.empty()) problem = CliTextOf(CliText::FileNameEmpty);
        else (name == "--file" ? o->packageFile : o->output) = value;
    } else if (name == "--type" || name == "--hw") {
        const bool type = name == "--type";
        unsigned long v = 0;
        if (!ParseNumber(value, type ? 255 : 0x0FFF, &v))
            problem = CliTextOf(type ? CliText::DeviceTypeRange : CliText::HardwareVersionRange);
        else (type ? o->deviceType : o->hardwareVersion) = static_cast<uint16_t>(v);
    } else if (name == "--count") {
        unsigned long v = 0;
        if (!ParseNumber(value, 1000000, &v) || v == 0) problem = CliTextOf(CliText::CountRange);
        else o->count = static_cast<unsigned>(v);
    } else if (name == "--limit") {
        unsigned long v = 0;
        if (!ParseNumber(value, 1000000, &v) || v == 0) problem = CliTextOf(CliText::LimitRange);
        else o->limit = v;
    } else if (name == "--timeout") {
        char* end = nullptr;
        const long seconds = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || seconds < 1 || seconds > 86400)
            problem = CliTextOf(CliText::TimeoutRange);
        else o->timeoutSeconds = static_cast<int>(seconds);
    }
    return problem.empty() ? "" : name + ": " + problem;
}

}  // namespace

std::string ParseCliOptions(const std::vector<std::string>& args, CliOptions* o) {
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || a[0] != '-' || a == "-") {
            words.push_back(a);
            continue;
        }
        std::string name = a, value;
        const size_t eq = a.find('=');
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        if (TakesValue(name)) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) return CliPrinted(CliText::OptionNeedsValue, name.c_str());
                value = args[++i];
            }
            const std::string problem = SetValue(name, value, o);
            if (!problem.empty()) return problem;
            continue;
        }
        if (inlineValue) return CliPrinted(CliText::OptionTakesNoValue, name.c_str());
        if (name == "--debug-builds") o->debugBuilds = true;
        else if (name == "--yes" || name == "-y") o->yes = true;
        else if (name == "--json") o->json = true;
        else if (name == "--verbose") o->verbose = true;
        else if (name == "--trace") o->trace = true;
        else if (name == "--repeat") o->repeat = true;
        else if (name == "--help" || name == "-h") o->help = true;
        else if (name == "--version") o->showVersion = true;
        else if (name == "--password")
            return CliPrinted(CliText::NoPasswordOption, PasswordPlace(Language::English));
        else return CliPrinted(CliText::UnknownOption, name.c_str());
    }
    if (o->help || o->showVersion) return "";
    if (words.empty()) return CliTextOf(CliText::NoCommand);
    o->command = words[0];
    const std::string& c = o->command;
    if (c != "status" && c != "list" && c != "describe" && c != "flash" && c != "download" && c != "history" &&
        c != "adapters" && c != "line")
        return CliPrinted(CliText::UnknownCommand, c.c_str());
    // The options that belong to one command only.
    if (!o->packageFile.empty() && c != "flash" && c != "line") return CliTextOf(CliText::FileBelongs);
    if (!o->output.empty() && c != "download") return CliTextOf(CliText::OutputBelongs);
    if ((o->deviceType || o->hardwareVersion) && c != "download") return CliTextOf(CliText::TypeBelongs);
    if (o->limit && c != "history") return CliTextOf(CliText::LimitBelongs);
    if (o->repeat && c != "flash") return CliTextOf(CliText::RepeatBelongs);
    if (o->count && !o->repeat && c != "line") return CliTextOf(CliText::CountBelongs);
    if (o->adapters.size() > 1 && c != "line") return CliTextOf(CliText::AdapterOnce);
    // Both name the port to open: which one was meant cannot be told.
    if (!o->adapters.empty() && o->serialPath) return CliTextOf(CliText::AdapterAndSerial);
    if (c == "line" && o->serialPath) return CliTextOf(CliText::LineTakesAdapter);
    const bool fromFile = (c == "flash" || c == "line") && !o->packageFile.empty();
    const bool needsVersion = (c == "describe" || c == "flash" || c == "download" || c == "line") && !fromFile;
    const size_t expected = needsVersion ? 2 : 1;
    const bool takesFile = c == "flash" || c == "line";
    if (words.size() < expected)
        return CliPrinted(takesFile ? CliText::NeedsVersionOrFile : CliText::NeedsVersion, c.c_str());
    if (words.size() > expected)
        return CliPrinted(fromFile ? CliText::VersionAndFile : CliText::TooManyArguments, c.c_str());
    if (needsVersion) o->version = words[1];
    if (c == "download") {
        if (o->output.empty()) return CliTextOf(CliText::DownloadNeedsOutput);
        if (o->deviceType.has_value() != o->hardwareVersion.has_value())
            return CliTextOf(CliText::TypeAndHwTogether);
    }
    return "";
}

void ApplyCliOptions(const CliOptions& o, TarvelSettings* s) {
    if (o.cloudHost) s->cloudHost = *o.cloudHost;
    if (o.cloudPort) s->cloudPort = *o.cloudPort;
    if (o.account) s->cloudAccount = *o.account;
    if (o.linkPort) s->link.linkServicePort = *o.linkPort;
    // --serial names the port for this run: a stored adapter choice would
    // otherwise win over it.
    if (o.serialPath) {
        s->link.serialPort = *o.serialPath;
        s->link.adapter.clear();
    }
    // line gives each of its runs one adapter of its own.
    if (o.adapters.size() == 1 && o.command != "line") s->link.adapter = o.adapters.front();
}
