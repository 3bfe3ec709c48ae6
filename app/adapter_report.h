// The adapters of this host as tarvel-cli adapters --json prints them: one
// JSON array of objects with the fields kind ("hid", "serial"), port (the
// USB port path, null when not known), serial (the USB serial number, null
// when the adapter has none), node and state ("ok", "permission", "held",
// "error"). A stable interface for scripts: fields are added, never renamed.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "link/adapter_list.h"

// The array as one line of JSON text, without a newline.
std::string AdaptersJsonText(const std::vector<AdapterInfo>& adapters);
// One adapter's kind, port, serial and node as the list names them; also
// the adapter that tarvel-cli status --json says the controller is reached
// through (kind "tcp" for a link service).
nlohmann::ordered_json AdapterPlaceJson(const std::string& kind, const AdapterPlace& place);
