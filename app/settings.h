// What the controller is configured with: the four cloud service settings
// and the link settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/link_settings.h"
#include "support/cm_secret.h"

// Defaults of the cloud settings. The host is the local machine, so that a
// locally run firmware service works out of the box; the account and
// password are the service's guest login.
constexpr const char* kDefaultCloudHost = "127.0.0.1";
constexpr uint16_t kDefaultCloudPort = 2936;
constexpr const char* kDefaultCloudAccount = "guest";
constexpr const char* kDefaultCloudPassword = "570918";

struct TarvelSettings {
    TarvelSettings() = default;
    TarvelSettings(const TarvelSettings&) = default;
    TarvelSettings(TarvelSettings&&) = default;
    TarvelSettings& operator=(const TarvelSettings&) = default;
    TarvelSettings& operator=(TarvelSettings&&) = default;
    // Every record of the settings wipes its copy of the password.
    ~TarvelSettings() { CMWipeString(cloudPassword); }
    // Replaces the password, wiping the old buffer before it can be freed.
    void SetPassword(std::string_view password) {
        CMWipeString(cloudPassword);
        cloudPassword.assign(password);
    }

    std::string cloudHost = kDefaultCloudHost;
    uint16_t cloudPort = kDefaultCloudPort;
    std::string cloudAccount = kDefaultCloudAccount;
    std::string cloudPassword = kDefaultCloudPassword;
    LinkSettings link;
};
