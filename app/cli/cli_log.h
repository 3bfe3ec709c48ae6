// tarvel-cli's log: errors of the tool always on standard error; with
// --verbose or --trace the whole log there; with --log FILE the log goes
// into that file instead, its errors to standard error as well.
#pragma once

#include <memory>
#include <string>

#include "app/cli/cli_options.h"
#include "app/log_file.h"
#include "app/settings.h"

class CliLog {
public:
    CliLog() = default;
    CliLog(const CliLog&) = delete;
    CliLog& operator=(const CliLog&) = delete;

    // Installs the sink; false (with *error) when the log file cannot be
    // opened.
    bool Start(const CliOptions& options, std::string* error);
    // The first lines of a run: what was asked and with which settings (the
    // password never: only whether there is one).
    static void LogRun(const CliOptions& options, const TarvelSettings& settings, uint16_t langId);

private:
    LogOffAtExit logOff_;
};
