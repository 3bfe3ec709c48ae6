// What the controller is configured with: the four cloud service settings
// and the link settings.
#pragma once

#include <cstdint>
#include <string>

#include "link/link_settings.h"

struct TarvelSettings {
    std::string cloudHost = "127.0.0.1";
    uint16_t cloudPort = 2936;
    std::string cloudAccount = "guest";
    std::string cloudPassword = "570918";
    LinkSettings link;
};
