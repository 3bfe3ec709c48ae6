// Built when the keyring library is not available: nothing is stored.
#include "app/keyring/keyring.h"

bool KeyringReadPassword(std::string*, std::string* error) {
    if (error) *error = "this build has no keyring support";
    return false;
}

bool KeyringWritePassword(const std::string&, std::string* error) {
    if (error) *error = "this build has no keyring support";
    return false;
}
