// The command line of tarvel-cli:
//   tarvel-cli [options] status | list | describe VERSION | flash VERSION
//   tarvel-cli [options] flash --file FILE
//   tarvel-cli [options] flash VERSION|--file FILE --repeat [--count N]
//   tarvel-cli [options] download VERSION --output FILE [--type N --hw N]
//   tarvel-cli [options] history [--limit N]
//   tarvel-cli [options] adapters
//   tarvel-cli [options] line VERSION|--file FILE [--count N] [--adapter SELECTOR]...
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"

// Exit statuses; scripts depend on them.
enum CliExit : int {
    kExitOk = 0,        // the command or the change succeeded
    kExitFailed = 1,    // the change failed or the package was refused
    kExitUsage = 2,     // a usage error, a refused setting or no login, or a version not in the catalogue
    kExitTimeout = 3,   // no adapter, device, service or catalogue in time; a catalogue error
    kExitDeclined = 4,  // the user declined the change
    kExitLoginRefused = 5,  // the service refused the login (told at once, never a time-out)
    // Not a status of its own: a signal cut a change of a production line
    // short, and the run ends with the signal's status (128 + N).
    kExitSignalled = -1,
};

constexpr int kDefaultTimeoutSeconds = 30;

struct CliOptions {
    std::string command;  // status, list, describe, flash, download, history, adapters or line
    std::string version;  // describe, flash VERSION and download
    std::string packageFile;  // flash --file
    std::string output;       // download --output
    // download --type N --hw N: the device named instead of a connected one.
    std::optional<uint16_t> deviceType;
    std::optional<uint16_t> hardwareVersion;
    size_t limit = 0;  // history --limit (0: every record)
    std::optional<std::string> cloudHost;
    std::optional<uint16_t> cloudPort;
    std::optional<std::string> account;
    std::optional<uint16_t> linkPort;
    std::optional<std::string> serialPath;
    // --adapter SELECTOR: the one adapter to use (line: one run per
    // --adapter, so it may be given several times).
    std::vector<std::string> adapters;
    bool debugBuilds = false;
    // The log: --verbose (phases, decisions, retries) or --trace (every
    // transaction too) on standard error, or into --log FILE.
    bool verbose = false;
    bool trace = false;
    std::string logFile;
    // flash --repeat: one controller after another, as on a production
    // line; --count N ends after N changes (0: until interrupted). line
    // passes --count to each adapter's run.
    bool repeat = false;
    unsigned count = 0;
    int timeoutSeconds = kDefaultTimeoutSeconds;
    bool yes = false;
    bool json = false;
    bool help = false;
    bool showVersion = false;
};

// "" when the arguments (without the program name) are valid, else what is
// wrong with them (a refused setting in the language chosen, the rest in
// English).
std::string ParseCliOptions(const std::vector<std::string>& args, CliOptions* out);

// The options' settings over the given ones.
void ApplyCliOptions(const CliOptions& options, TarvelSettings* settings);

