// The cloud password in the system keyring (never in the settings file).
#pragma once

#include <string>

// Service and key under which the password is kept.
constexpr const char* kKeyringService = "tarvel";
constexpr const char* kKeyringKey = "cloudPassword";

// true with *password set when the keyring holds one; false with *error
// saying why not (no keyring service, no entry, ...).
bool KeyringReadPassword(std::string* password, std::string* error);
bool KeyringWritePassword(const std::string& password, std::string* error);
