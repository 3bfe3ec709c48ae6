// tarvel-cli: the firmware change without a window, on the same controller,
// for scripts and production lines.
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/change_record.h"
#include "app/cli/cli_commands.h"
#include "app/cli/cli_json.h"
#include "app/cli/cli_log.h"
#include "app/cli/cli_options.h"
#include "app/cli/cli_texts.h"
#include "app/cli/terminal.h"
#include "app/history.h"
#include "app/keyring/keyring.h"
#include "app/language.h"
#include "app/settings_store.h"
#include "app/stored_settings.h"
#include "support/cm_process.h"
#include "support/cm_socket.h"
#include "tarvel_version.h"

namespace {

// The commands that talk to the firmware service (flash from a package file
// and status do not).
bool NeedsService(const CliOptions& options) {
    const std::string& c = options.command;
    return c == "list" || c == "describe" || c == "download" ||
           ((c == "flash" || c == "line") && options.packageFile.empty());
}

// The settings a command uses. Only those are taken from the environment
// and checked: a variable set for another command (the service's port of a
// line, an adapter of the window) must not stop one that never reads it.
struct UsedSettings {
    bool service = false;  // host, port, account and password (the keyring too)
    bool links = false;    // the link service's port and the serial port
    bool adapter = false;  // the adapter selector
};

UsedSettings SettingsUsedBy(const CliOptions& options) {
    const std::string& c = options.command;
    if (c == "history") return {};
    if (c == "adapters") return {false, false, true};
    // A package prepared at a desk for a named device opens no link.
    const bool links = !(c == "download" && options.deviceType);
    return {NeedsService(options), links, links};
}

// The settings of this run. A value the environment gives for this run that
// is refused ends it (the caller reports `refused`): carrying on with the
// defaults would log in with another account or password than the user
// meant. A variable whose setting an option gives is not looked at: the
// option wins, even over a value that would be refused; nor is one the
// command does not use. A bad value in the settings file only warns, as in
// the window.
TarvelSettings LoadSettings(const CliOptions& options, std::vector<std::string>* refused) {
    const UsedSettings used = SettingsUsedBy(options);
    std::vector<std::string> warnings;
    const EnvLookup env = [&options, used](const char* name) -> const char* {
        const std::string_view n = name;
        const bool service = n == kEnvCloudHost || n == kEnvCloudPort || n == kEnvCloudAccount || n == kEnvCloudPassword;
        const bool links = n == kEnvLinkPort || n == kEnvSerialPort;
        if ((service && !used.service) || (links && !used.links) || (n == kEnvAdapter && !used.adapter)) return nullptr;
        const bool byOption = (n == kEnvCloudHost && options.cloudHost) || (n == kEnvCloudPort && options.cloudPort) ||
                              (n == kEnvCloudAccount && options.account) || (n == kEnvLinkPort && options.linkPort) ||
                              (n == kEnvSerialPort && options.serialPath) ||
                              (n == kEnvAdapter && (!options.adapters.empty() || options.serialPath));
        return byOption ? nullptr : std::getenv(name);
    };
    // The keyring is asked only for a login (it may be slow to answer, or
    // ask the user to unlock it).
    const PasswordReader noKeyring = [](std::string*, std::string*) { return false; };
    // A command that uses no setting (history) has no word on the file's.
    const bool any = used.service || used.links || used.adapter;
    const StoredSettingsReader noFile = [](TarvelSettings*, std::vector<std::string>*) {};
    TarvelSettings settings = LoadRunSettings({any ? StoredSettingsReader(&LoadStoredSettings) : noFile,
                                               used.service ? PasswordReader(&KeyringReadPassword) : noKeyring, env},
                                              &warnings, refused)
                                  .effective;
    ApplyCliOptions(options, &settings);
    // A command that needs no service never logs in: with no account the
    // client does not connect, and no password is held.
    if (!used.service) {
        settings.cloudAccount.clear();
        CMWipeString(settings.cloudPassword);
    }
    for (const std::string& w : warnings) {
        std::fprintf(stderr, CliTextOf(CliText::SettingsWarning), w.c_str());
        std::fprintf(stderr, "\n");
    }
    return settings;
}

// A run refused before its command: the reason on standard error, and with
// --json as the error document too.
int Refuse(bool json, int status, const char* code, const std::string& text) {
    std::fprintf(stderr, "tarvel-cli: %s\n", text.c_str());
    if (json) CliJsonPrint(ErrorJson(status, code, text));
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // The password is held in memory while the tool runs: no core of it.
    CMDisableCoreDumps();
    const uint16_t langId = SystemDefaultLanguageId();
    ChooseLanguage(LanguageOf(langId));
    CliOptions options;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string problem = ParseCliOptions(args, &options);
    if (!problem.empty()) {
        // The option may come after the word that was refused.
        const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
        return Refuse(json, kExitUsage, "usage", problem + CliTextOf(CliText::UsageHint));
    }
    if (options.help) {
        std::printf("%s", CliUsage().c_str());
        return kExitOk;
    }
    if (options.showVersion) {
        std::printf("tarvel-cli %s\n", TARVEL_VERSION);
        return kExitOk;
    }
    CliLog log;
    if (std::string error; !log.Start(options, &error))
        return Refuse(options.json, kExitUsage, "usage", "--log: " + error);
    // Windows Sockets are started once here, as the dialog does; the text
    // is the dialog's own (on POSIX this cannot fail).
    if (!CMSocketStartup()) {
        std::fprintf(stderr, "tarvel-cli: %s\n", CliTextOf(CliText::SocketsFailed));
        return kExitFailed;
    }
    std::vector<std::string> refused;
    TarvelSettings settings = LoadSettings(options, &refused);
    if (!refused.empty()) {
        std::string all;
        for (const std::string& r : refused) {
            std::fprintf(stderr, "tarvel-cli: %s\n", r.c_str());
            all += (all.empty() ? "" : " ") + r;
        }
        if (options.json) CliJsonPrint(ErrorJson(kExitUsage, "setting-refused", all));
        return kExitUsage;
    }
    // An empty account or password means no login: a command that needs the
    // service says so at once instead of waiting out its time for a login
    // that never comes.
    const std::string missing = MissingLoginText(settings);
    if (!missing.empty() && NeedsService(options)) return Refuse(options.json, kExitUsage, "no-login", missing);
    CliLog::LogRun(options, settings, langId);
    InstallInterruptHandlers();
    FileHistory history(HistoryFilePath());
    const int status = RunCliCommand(options, settings, langId, [] { return InterruptSignal() != 0; }, &history);
    return CliExitStatus(options, status, InterruptSignal());
}
