/*
 * Turns the words of a command line into a ServerOptions and holds the usage text.
 * ParseServerOptions walks the arguments once, left to right, and stores each accepted value
 * straight in the caller's struct; fault rules and frame lists go through parsers of their own,
 * and numbers through one strict helper. The first bad argument ends the walk with an error text,
 * so the struct then holds a mix of new values and defaults. Nothing is opened or looked up here:
 * a wrong directory or address only shows later.
 */
#include "sim/server/server_options.h"

#include <charconv>

namespace srv {

// The defaults named in this text are written by hand and repeat the initialisers in
// ServerOptions, so a change to either needs the other.
const char* const kServerUsage =
    "usage: tarvel-server --catalogue DIR [options]\n"
    "  --catalogue DIR          builds to serve (directories with build.manifest)\n"
    "  --accounts FILE          accounts, one `<account> <password> [<value> [<name>]]` a line;\n"
    "                           without it the lines come from $TARVEL_SERVER_ACCOUNTS\n"
    "  --host ADDR              address to listen on (default 127.0.0.1)\n"
    "  --port N                 port (default 2936; 0 picks a free one)\n"
    "  --package zlib|plain     packages as kind 211 (default) or plain kind 210\n"
    "  --idle-timeout SECONDS   close a silent connection (default 30; 0 never)\n"
    "  --request-timeout SECONDS  close a connection whose request (the login\n"
    "                           first) is not whole in time (default 10; 0 never)\n"
    "  --max-sessions N         sessions at once (default 256); above it a newcomer\n"
    "                           replaces a session of the address that holds the most\n"
    "  --max-sessions-per-address N  sessions from one address (default 64); above it\n"
    "                           a newcomer replaces one of its own address's\n"
    "  --login-delay MS         what one refused login delays the next from its address\n"
    "                           and for its account, doubled per refusal up to 10 s\n"
    "                           (default 200; 0 none)\n"
    "  --send-after-login LIST  frames to send after each login, KIND[:RESULT],...\n"
    "  --flood N                after each login, N unsolicited frames\n"
    "  --flood-kinds LIST       kinds of the flood (default every unsolicited kind)\n"
    "  --fault NAME=KIND[/N]    bad-header, bad-payload, oversize, close-mid or\n"
    "                           close-after (the whole frame, then closed) on the\n"
    "                           responses of KIND, N times (default 1; 0 every time)\n"
    "  --oversize-length N      payload length the oversize fault declares\n"
    "  --control                read commands from standard input:\n"
    "                           send KIND [RESULT] | fault NAME=KIND[/N] | close\n"
    "  --preload                read every package before listening\n"
    "  --quiet                  no log on standard error\n"
    "  --version                print the version and exit\n";

namespace {

// Succeeds only when the whole text is one decimal number that fits T, because from_chars skips no
// blanks and the end test rejects leftovers. For a uint16_t, "65535" passes while "65536", "80x",
// " 80" and "" fail. On failure *out keeps its old value.
template <typename T>
bool Number(std::string_view s, T* out) {
    T v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return false;
    *out = v;
    return true;
}

}  // namespace

// Splits at the first '=' and then at the first '/': "close-mid=211/0" gives CloseMid, kind 211,
// count 0. The fields are filled in as they are read, so after a false return *fault may be half
// set and must be dropped.
bool ParseFault(const std::string& text, FaultSpec* fault) {
    static const std::pair<const char*, FaultKind> kNames[] = {
        {"bad-header", FaultKind::BadHeader},
        {"bad-payload", FaultKind::BadPayload},
        {"oversize", FaultKind::Oversize},
        {"close-mid", FaultKind::CloseMid},
        {"close-after", FaultKind::CloseAfter},
    };
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    const std::string name = text.substr(0, eq);
    std::string_view rest = std::string_view(text).substr(eq + 1);
    bool known = false;
    for (const auto& [n, f] : kNames)
        if (name == n) {
            fault->fault = f;
            known = true;
        }
    // Without a slash the count stays 1, and substr(0, npos) below takes all of the rest as the
    // kind.
    const size_t slash = rest.find('/');
    fault->count = 1;
    if (slash != std::string_view::npos && !Number(rest.substr(slash + 1), &fault->count)) return false;
    return known && Number(rest.substr(0, slash), &fault->kind);
}

// Reads "220:1,300" as {220, 1} and {300, 0}. The list is cleared first, so a repeated option
// replaces the earlier list. An empty text or an empty item between two commas fails, and *out
// then keeps the items read before it.
bool ParseUnsolicitedList(const std::string& text, std::vector<Unsolicited>* out) {
    out->clear();
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        Unsolicited u;
        const size_t colon = item.find(':');
        if (!Number(item.substr(0, colon), &u.kind)) return false;
        if (colon != std::string_view::npos && !Number(item.substr(colon + 1), &u.result)) return false;
        out->push_back(u);
    }
    return !out->empty();
}

// A repeated option overwrites its earlier value, except --fault, which adds one more rule. Help
// and Version return as soon as they are reached, before the check for a catalogue at the end, so
// neither needs one.
ParseResult ParseServerOptions(const std::vector<std::string>& args, ServerOptions* o, std::string* error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto fail = [&](const std::string& what) {
            *error = what;
            return ParseResult::Error;
        };
        // Options without a value must be dealt with before the line that takes the next argument;
        // below it they would swallow the option that follows them.
        if (a == "--help" || a == "-h") return ParseResult::Help;
        if (a == "--version") return ParseResult::Version;
        if (a == "--control") {
            o->control = true;
            continue;
        }
        if (a == "--quiet") {
            o->quiet = true;
            continue;
        }
        if (a == "--preload") {
            o->preload = true;
            continue;
        }
        // This message leaves the argument out, whereas the errors below repeat it:
        // "--password=..." would otherwise put the password into the error text. It has to stay
        // ahead of them.
        if (a.starts_with("--password") || a.starts_with("--pass"))
            return fail("passwords are read from --accounts FILE or $" + std::string(kAccountsVariable) +
                        ", never from the command line");
        // An unknown option in last place ends here too, hence the double wording; anywhere else
        // it first takes the next word as its value and fails at the end of the chain.
        if (i + 1 == args.size()) return fail(a + ": a value is missing, or the option is unknown");
        const std::string& v = args[++i];
        if (a == "--catalogue") {
            o->catalogue = v;
        } else if (a == "--accounts") {
            o->accountsFile = v;
        } else if (a == "--host") {
            o->host = v;
        } else if (a == "--port") {
            // The range check comes from the type of the field, uint16_t, not from a comparison.
            if (!Number(v, &o->port)) return fail("--port: a number from 0 to 65535 expected");
        } else if (a == "--package") {
            if (v != "zlib" && v != "plain") return fail("--package: zlib or plain expected");
            o->plainPackages = v == "plain";
        } else if (a == "--idle-timeout") {
            unsigned s = 0;
            if (!Number(v, &s)) return fail("--idle-timeout: a number of seconds expected");
            o->idleTimeout = std::chrono::seconds(s);
        } else if (a == "--request-timeout") {
            unsigned sec = 0;
            if (!Number(v, &sec)) return fail("--request-timeout: a number of seconds expected");
            o->requestTimeout = std::chrono::seconds(sec);  // milliseconds are for tests
        } else if (a == "--max-sessions") {
            // Zero is an error here, unlike in the two timeouts, where it switches the limit off.
            if (!Number(v, &o->maxSessions) || o->maxSessions == 0) return fail("--max-sessions: a number from 1 expected");
        } else if (a == "--max-sessions-per-address") {
            if (!Number(v, &o->maxSessionsPerAddress) || o->maxSessionsPerAddress == 0)
                return fail("--max-sessions-per-address: a number from 1 expected");
        } else if (a == "--login-delay") {
            unsigned ms = 0;
            if (!Number(v, &ms) || ms > 10000) return fail("--login-delay: a number of milliseconds from 0 to 10000 expected");
            o->loginDelay = std::chrono::milliseconds(ms);
        } else if (a == "--send-after-login") {
            if (!ParseUnsolicitedList(v, &o->afterLogin)) return fail("--send-after-login: KIND[:RESULT],... expected");
        } else if (a == "--flood") {
            if (!Number(v, &o->floodCount)) return fail("--flood: a number of frames expected");
        } else if (a == "--flood-kinds") {
            if (!ParseUnsolicitedList(v, &o->floodKinds)) return fail("--flood-kinds: KIND[:RESULT],... expected");
        } else if (a == "--fault") {
            FaultSpec f;
            if (!ParseFault(v, &f)) return fail("--fault: NAME=KIND[/COUNT] expected, NAME one of bad-header, bad-payload, oversize, close-mid, close-after");
            o->faults.push_back(f);
        } else if (a == "--oversize-length") {
            if (!Number(v, &o->oversizeLength)) return fail("--oversize-length: a 32-bit number expected");
        } else {
            return fail(a + ": unknown option");
        }
    }
    if (o->catalogue.empty()) return (*error = "--catalogue DIR is required", ParseResult::Error);
    return ParseResult::Run;
}

}  // namespace srv
