// The commands of tarvel-cli, on a controller of their own.
#pragma once

#include <cstdint>
#include <functional>

#include "app/change_record.h"
#include "app/cli/cli_options.h"
#include "app/settings.h"

// Runs options.command and returns its exit status. `interrupted` tells
// when the user asked the program to end; every change is recorded in
// `history` (none: not recorded).
// The password in `settings` is wiped once the controller holds it: the
// client keeps the one copy it needs for its logins.
int RunCliCommand(const CliOptions& options, TarvelSettings& settings, uint16_t langId,
                  const std::function<bool()>& interrupted, HistorySink* history);

// The status the program ends with, given the command's and the number of
// the signal that asked it to end (0: none). Ended by a signal: the
// shell's convention, 128 + the signal number; except that Ctrl+C between
// two units is how a production line ends (its status is then its
// units'), and a download whose file was written ends as it did, so that
// the status never denies a file that is there.
int CliExitStatus(const CliOptions& options, int status, int signal);
