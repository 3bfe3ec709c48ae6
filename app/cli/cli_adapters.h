// tarvel-cli and several adapters on one host: the adapters command, and
// the check of an adapter selector before a command waits for its adapter.
#pragma once

#include <string>
#include <vector>

#include "app/cli/cli_options.h"
#include "app/settings.h"
#include "link/adapter_list.h"

// tarvel-cli adapters [--json] [--adapter SELECTOR]: every adapter this
// host shows (only those the selector names, when one is given), as a
// table or one JSON array. Each is opened and closed again at once to tell
// whether this user can open it now.
int RunAdaptersCommand(const CliOptions& options, const TarvelSettings& settings);

// The adapters the selector of `settings` names among those plugged in now
// (none opened to find out); empty without a selector.
std::vector<AdapterInfo> AdaptersNamed(const TarvelSettings& settings);

// Before a command waits for its adapter: a selector that names several
// adapters is a usage error (exit status 2) that lists them; one that names
// none now is told, and the command waits for it as for an absent adapter.
// kExitOk when the command may go on.
int CheckAdapterChoice(const CliOptions& options, const TarvelSettings& settings);

// A selector that names a node that can never be an adapter's (a regular
// file, a folder, a FIFO, /dev/null) is a usage error (exit status 2) at
// once, instead of a wait for the time-out that says nothing. kExitOk for
// every other selector.
int CheckSelectorNode(const CliOptions& options, const std::string& selector, const TarvelSettings& settings);

// The adapters for the user: "1-2.3 (/dev/hidraw3), 1-6 (/dev/hidraw7)".
std::string AdapterNamesText(const std::vector<AdapterInfo>& adapters);

// The usage error of a selector that names several adapters; `names` as
// AdapterNamesText gives them.
int SeveralAdaptersError(const CliOptions& options, const std::string& selector, unsigned count,
                         const std::string& names);
