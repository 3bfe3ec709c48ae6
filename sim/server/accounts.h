// The accounts the service accepts. One account per line:
//   <account> <password> [<user value> [<user name>]]
// separated by spaces or tabs; blank lines and lines starting with '#' are
// ignored. The user value and name are what a login result carries (the
// name defaults to the account). Passwords are read from a file or from the
// environment only, never from the command line, where every local user
// could read them in the process list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace srv {

// What a login field can hold: 32 characters and the terminator.
inline constexpr size_t kMaxLoginUnits = 32;

struct Account {
    std::u16string name;
    std::u16string password;
    uint32_t userValue = 0;
    std::u16string userName;
};

class Accounts {
public:
    // Parses account lines; false with *error ("line 2: ...") on a bad line.
    // The error never quotes the line, which holds a password.
    bool Parse(std::string_view text, std::string* error);
    // The file must be the service's own (ReadPrivateFile, sim/server/host.h).
    bool Load(const std::string& path, std::string* error);
    // A file of accounts is a few lines; this leaves room and no more.
    static constexpr size_t kMaxFileBytes = 1u << 20;

    // The account when name and password match, else nullptr. The password
    // comparison takes the same time wherever the first difference is.
    const Account* Check(std::u16string_view name, std::u16string_view password) const;
    size_t Size() const { return accounts_.size(); }

private:
    std::vector<Account> accounts_;
};

}  // namespace srv
