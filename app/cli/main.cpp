// tarvel-cli: the firmware change without a window, on the same controller,
// for scripts and production lines.
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/cli_commands.h"
#include "app/cli/cli_log.h"
#include "app/cli/cli_texts.h"
#include "app/cli/terminal.h"
#include "app/change_record.h"
#include "app/cli_options.h"
#include "app/history.h"
#include "app/keyring/keyring.h"
#include "app/language.h"
#include "app/settings_store.h"
#include "app/stored_settings.h"
#include "support/cm_socket.h"
#include "tarvel_version.h"

namespace {

// The settings of this run. A value the environment gives for this run that
// is refused ends it (the caller reports `refused`): carrying on with the
// defaults would log in with another account or password than the user
// meant. A variable whose setting an option gives is not looked at: the
// option wins, even over a value that would be refused. A bad value in the
// settings file only warns, as in the window.
TarvelSettings LoadSettings(const CliOptions& options, bool chinese, std::vector<std::string>* refused) {
    TarvelSettings settings;
    std::vector<std::string> warnings;
    LoadStoredSettings(&settings, &warnings);
    const EnvLookup env = [&options](const char* name) -> const char* {
        const std::string_view n = name;
        const bool byOption = (n == kEnvCloudHost && options.cloudHost) || (n == kEnvCloudPort && options.cloudPort) ||
                              (n == kEnvCloudAccount && options.account) || (n == kEnvLinkPort && options.linkPort) ||
                              (n == kEnvSerialPort && options.serialPath);
        return byOption ? nullptr : std::getenv(name);
    };
    ApplyKeyringPassword(&settings, &KeyringReadPassword, env, &warnings);
    ApplyEnvironment(&settings, env, refused);
    ApplyCliOptions(options, &settings);
    for (const std::string& w : warnings) {
        std::fprintf(stderr, CliTextOf(CliText::SettingsWarning, chinese), w.c_str());
        std::fprintf(stderr, "\n");
    }
    return settings;
}

// The commands that talk to the firmware service (flash from a package file
// and status do not).
bool NeedsService(const CliOptions& options) {
    const std::string& c = options.command;
    return c == "list" || c == "describe" || c == "download" || (c == "flash" && options.packageFile.empty());
}

}  // namespace

int main(int argc, char** argv) {
    const uint16_t langId = SystemDefaultLanguageId();
    const bool chinese = IsChineseLanguage(langId);
    CliOptions options;
    const std::string problem = ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc), &options);
    if (!problem.empty()) {
        std::fprintf(stderr, "tarvel-cli: %s\n%s\n", problem.c_str(),
                     chinese ? "用法见 tarvel-cli --help。" : "Run tarvel-cli --help for the usage.");
        return kExitUsage;
    }
    if (options.help) {
        std::printf("%s", CliUsage(chinese));
        return kExitOk;
    }
    if (options.showVersion) {
        std::printf("tarvel-cli %s\n", TARVEL_VERSION);
        return kExitOk;
    }
    CliLog log;
    if (std::string error; !log.Start(options, &error)) {
        std::fprintf(stderr, "tarvel-cli: --log: %s\n", error.c_str());
        return kExitUsage;
    }
    // Windows Sockets are started once here, as the dialog does; the text
    // is the dialog's own (on POSIX this cannot fail).
    if (!CMSocketStartup()) {
        std::fprintf(stderr, "tarvel-cli: %s\n", "Windows 套接字初始化失败。");
        return kExitFailed;
    }
    std::vector<std::string> refused;
    const TarvelSettings settings = LoadSettings(options, chinese, &refused);
    if (!refused.empty()) {
        for (const std::string& r : refused) std::fprintf(stderr, "tarvel-cli: %s\n", r.c_str());
        return kExitUsage;
    }
    // An empty account or password means no login: a command that needs the
    // service says so at once instead of waiting out its time for a login
    // that never comes.
    const std::string missing = MissingLoginText(settings, chinese);
    if (!missing.empty() && NeedsService(options)) {
        std::fprintf(stderr, "tarvel-cli: %s\n", missing.c_str());
        return kExitUsage;
    }
    CliLog::LogRun(options, settings, langId);
    InstallInterruptHandlers();
    FileHistory history(HistoryFilePath());
    const int status = RunCliCommand(options, settings, langId, [] { return InterruptSignal() != 0; }, &history);
    // Ended by a signal: the shell's convention, 128 + the signal number.
    if (InterruptSignal()) return 128 + InterruptSignal();
    return status;
}
