// tarvel-cli line VERSION|--file FILE [--count N] [--adapter SELECTOR]...:
// a production line on several adapters side by side. One
// `tarvel-cli --adapter SELECTOR flash ... --repeat` runs per adapter, each
// a process of its own (its own exclusive open of its adapter; the history,
// whose appends take a lock, is all they share). Each line they print is
// passed on with the adapter's port in front, and one summary over all
// adapters ends the run.
#pragma once

#include <functional>

#include "app/cli/cli_options.h"
#include "app/settings.h"

// The exit status: 0 only when every unit on every adapter succeeded.
int RunLine(const CliOptions& options, const TarvelSettings& settings, const std::function<bool()>& interrupted);
