// keyring_tool read | write PASSWORD: one keyring backend's two calls, as a
// program, so that a test can write the password through the window's
// backend (QtKeychain) and read it through tarvel-cli's (libsecret), and the
// other way round. Prints the password read, or the error on stderr.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/keyring/keyring.h"

int main(int argc, char** argv) {
    std::string error;
    if (argc == 2 && std::strcmp(argv[1], "read") == 0) {
        std::string password;
        if (!KeyringReadPassword(&password, &error)) {
            std::fprintf(stderr, "keyring_tool: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", password.c_str());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) {
        if (!KeyringWritePassword(argv[2], &error)) {
            std::fprintf(stderr, "keyring_tool: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: keyring_tool read | write PASSWORD\n");
    return 2;
}
