#include "app/cli/cli_log.h"

#include <chrono>

#include "app/cli/cli_console.h"
#include "support/log.h"
#include "tarvel_version.h"

namespace {

// The order of the tests matters: --trace wins over the rest, and a log file alone already raises
// the level, so --log FILE without --verbose gives Verbose rather than Error.
LogLevel LevelOf(const CliOptions& o) {
    if (o.trace) return LogLevel::Trace;
    if (o.verbose || !o.logFile.empty()) return LogLevel::Verbose;
    return LogLevel::Error;
}

std::string OnOff(bool on) { return on ? "on" : "off"; }

}  // namespace

bool CliLog::Start(const CliOptions& options, std::string* error) {
    const LogLevel level = LevelOf(options);
    if (options.logFile.empty()) {
        LogSetSink([](LogLevel l, const std::string& line) {
            ConsoleLine(stderr, FormatLogLine(std::chrono::system_clock::now(), l, line));
        }, level);
        return true;
    }
    // A file named on the command line is the user's: appended to, never
    // rotated or cut, and no folder is made for it.
    auto file = std::make_shared<LogFile>(options.logFile, 0, 0);
    if (!file->Open(false, error)) return false;
    // Errors of the tool reach standard error as well: a production line
    // that keeps its log in a file must still see a change that was not
    // recorded, as it would without --log.
    LogSetSink([file](LogLevel l, const std::string& line) {
        const std::string text = FormatLogLine(std::chrono::system_clock::now(), l, line);
        file->Write(text);
        if (l == LogLevel::Error) ConsoleLine(stderr, text);
    }, level);
    return true;
}

void CliLog::LogRun(const CliOptions& o, const TarvelSettings& s, uint16_t langId) {
    std::string what = o.command;
    if (!o.version.empty()) what += " " + o.version;
    if (!o.packageFile.empty()) what += " --file " + o.packageFile;
    if (!o.output.empty()) what += " --output " + o.output;
    Log(LogLevel::Info, "cli", "tarvel-cli " TARVEL_VERSION ": %s%s%s%s, time-out %d s, language 0x%04x", what.c_str(),
        o.yes ? " --yes" : "", o.json ? " --json" : "", o.debugBuilds ? " --debug-builds" : "", o.timeoutSeconds,
        unsigned(langId));
    Log(LogLevel::Info, "cli", "service %s:%u, account \"%s\", %s", s.cloudHost.c_str(), unsigned(s.cloudPort),
        s.cloudAccount.c_str(), s.cloudPassword.empty() ? "no password" : "a password is set");
    const std::string serial = s.link.serialPort.empty() ? "searched for" : s.link.serialPort;
    Log(LogLevel::Info, "cli", "links: HID %s, serial %s (%s), link service %s (127.0.0.1:%u), adapter %s",
        OnOff(s.link.hidEnabled).c_str(), OnOff(s.link.uartEnabled).c_str(), serial.c_str(),
        OnOff(s.link.socketEnabled).c_str(), unsigned(s.link.linkServicePort),
        s.link.adapter.empty() ? "any" : s.link.adapter.c_str());
}
