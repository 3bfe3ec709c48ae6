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
