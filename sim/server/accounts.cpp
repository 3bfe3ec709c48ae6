/*
 * Turns account text into a list and looks logins up in it. Load reads the file and hands its text
 * to Parse, which splits each line into three words and a remainder, checks them and appends an
 * Account to accounts_. Check then searches that list. Parse empties the list first, so a second
 * parse replaces the first, and one that fails keeps just the accounts above the bad line.
 */
#include "sim/server/accounts.h"

#include <charconv>

#include "sim/server/host.h"
#include "sim/server/manifest.h"
#include "support/cm_secret.h"

namespace srv {

namespace {

// The word is a view into the caller's text, empty once only blanks remain. Counting '\r' as a
// blank lets CRLF files parse.
std::string_view NextWord(std::string_view* s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    size_t i = 0;
    while (i < s->size() && space((*s)[i])) ++i;
    size_t j = i;
    while (j < s->size() && !space((*s)[j])) ++j;
    const std::string_view word = s->substr(i, j - i);
    s->remove_prefix(j);
    return word;
}

std::string_view TrimEnd(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// Gathers the differences of all units. Unequal lengths set diff beforehand, so "ab" against "abc"
// fails though the loop, bounded by a, finds no difference.
bool SameTime(std::u16string_view a, std::u16string_view b) {
    unsigned diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

}  // namespace

bool Accounts::Parse(std::string_view text, std::string* error) {
    accounts_.clear();
    int lineNo = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNo;
        const auto fail = [&](const char* what) {
            *error = "line " + std::to_string(lineNo) + ": " + what;
            return false;
        };
        std::string_view rest = line;
        const std::string_view name = NextWord(&rest);
        if (name.empty() || name.front() == '#') continue;
        const std::string_view password = NextWord(&rest);
        const std::string_view value = NextWord(&rest);
        const std::string_view userName = TrimEnd(rest);
        Account a;
        if (password.empty()) return fail("expected `<account> <password> [<user value> [<user name>]]`");
        if (!DecodeText(name, &a.name) || !DecodeText(password, &a.password) || !DecodeText(userName, &a.userName))
            return fail("not valid UTF-8");
        if (a.name.size() > kMaxLoginUnits || a.password.size() > kMaxLoginUnits || a.userName.size() > kMaxLoginUnits)
            return fail("an account, password or user name is longer than 32 characters");
        if (!value.empty()) {
            // Parsing stops at the first non-digit, so the pointer test catches "12x", while
            // 4294967296 overflows the uint32_t and sets ec.
            const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), a.userValue);
            if (ec != std::errc() || p != value.data() + value.size()) return fail("the user value must be a number");
        }
        if (a.userName.empty()) a.userName = a.name;
        for (const auto& other : accounts_)
            if (other.name == a.name) return fail("the account is given twice");
        accounts_.push_back(std::move(a));
    }
    return true;
}

bool Accounts::Load(const std::string& path, std::string* error) {
    std::string text;
    bool loaded = ReadPrivateFile(path, kMaxFileBytes, &text, error);
    if (loaded && !Parse(text, error)) {
        *error = path + ": " + *error;
        loaded = false;
    }
    // Done after a failed parse too; the accounts hold their own strings, not views into text.
    CMWipeString(text);
    return loaded;
}

const Account* Accounts::Check(std::u16string_view name, std::u16string_view password) const {
    // Parse refuses duplicate names, so the first match decides. The returned pointer lasts until
    // the next Parse.
    for (const auto& a : accounts_)
        if (a.name == name) return SameTime(a.password, password) ? &a : nullptr;
    return nullptr;
}

}  // namespace srv
