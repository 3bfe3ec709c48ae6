// tarvel-server: a firmware service for the tool's demo and tests, and for
// anyone who wants to host builds. Usage: tarvel-server --help.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sim/server/accounts.h"
#include "sim/server/catalogue.h"
#include "sim/server/host.h"
#include "sim/server/server.h"
#include "sim/server/server_options.h"
#include "support/cm_process.h"
#include "support/cm_socket.h"
#include "support/cm_thread.h"
#include "tarvel_version.h"

namespace {

// The returned 1 lets main write `return Fail(error)`: status 1 means the start failed, 2 a bad
// command line.
int Fail(const std::string& text) {
    std::fprintf(stderr, "tarvel-server: %s\n", text.c_str());
    return 1;
}

bool LoadAccounts(const srv::ServerOptions& o, srv::Accounts* accounts, std::string* error) {
    // Passwords that other users can read or change are refused, as ssh
    // refuses such a private key: the file is to be made private, not used
    // as it is.
    if (!o.accountsFile.empty()) return accounts->Load(o.accountsFile, error);
    const char* lines = std::getenv(srv::kAccountsVariable);
    if (!lines) {
        *error = std::string("no accounts: give --accounts FILE or set $") + srv::kAccountsVariable;
        return false;
    }
    if (!accounts->Parse(lines, error)) {
        *error = std::string("$") + srv::kAccountsVariable + ": " + *error;
        return false;
    }
    return true;
}

// Called for its side effect: the catalogue keeps each package it makes, so a later request finds
// it ready. Only the form selected by `plain` is made, and the first build that fails ends the
// start.
bool Preload(const srv::Catalogue& catalogue, bool plain, std::string* error) {
    for (const srv::Build* b : catalogue.All())
        if (!(plain ? catalogue.Package(*b, error) : catalogue.PackedPackage(*b, error))) return false;
    return true;
}

// One command a line; each is answered with one line on standard output,
// so a test can wait for the command to have taken effect.
void Control(srv::Server* server) {
    srv::ConsoleReader console;
    std::string line;
    // ReadLine also returns false when the thread is asked to stop, which is how control.Stop() in
    // main gets this loop to end.
    while (console.ReadLine(&line)) {
        std::istringstream words(line);
        std::string verb, arg;
        words >> verb >> arg;
        if (verb == "send") {
            uint32_t result = 0;
            // The number is optional: for `send KIND` alone the extraction fails and result stays
            // 0.
            words >> result;
            std::vector<srv::Unsolicited> kinds;
            if (!srv::ParseUnsolicitedList(arg, &kinds)) {
                std::printf("error: send KIND [RESULT]\n");
            } else {
                std::printf("sent %u to %d\n", kinds[0].kind, server->SendToAll(kinds[0].kind, result));
            }
        } else if (verb == "fault") {
            srv::FaultSpec fault;
            if (srv::ParseFault(arg, &fault)) {
                server->AddFault(fault);
                std::printf("fault armed\n");
            } else {
                std::printf("error: fault NAME=KIND[/COUNT]\n");
            }
        } else if (verb == "close") {
            std::printf("closed %d\n", server->CloseAll());
        } else if (!verb.empty()) {
            // A blank line gets no answer at all, so a test must not wait for one.
            std::printf("error: unknown command %s\n", verb.c_str());
        }
        // Into a pipe, standard output is buffered in full; unflushed, the answer would stay here
        // while the test waits for it.
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The accounts' passwords are held in memory while the service runs:
    // no core of them, and no reading them through /proc by another
    // process of the same user.
    CMDisableCoreDumps();
    srv::ServerOptions options;
    std::string error;
    switch (srv::ParseServerOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        case srv::ParseResult::Help: std::fputs(srv::kServerUsage, stdout); return 0;
        case srv::ParseResult::Version: std::printf("tarvel-server %s\n", TARVEL_VERSION); return 0;
        case srv::ParseResult::Error: std::fprintf(stderr, "tarvel-server: %s\n%s", error.c_str(), srv::kServerUsage); return 2;
        case srv::ParseResult::Run: break;
    }
    srv::Catalogue catalogue;
    if (!catalogue.Load(options.catalogue, &error)) return Fail(error);
    srv::Accounts accounts;
    if (!LoadAccounts(options, &accounts, &error)) return Fail(error);
    if (options.preload && !Preload(catalogue, options.plainPackages, &error)) return Fail(error);
    if (accounts.Size() == 0) std::fprintf(stderr, "tarvel-server: no account is configured: every login is refused\n");

    srv::BlockStopSignals();
    CMSocketStartup();
    srv::Server server(catalogue, accounts, options);
    if (!server.Start(&error)) return Fail(error);
    std::printf("listening %s:%u\n", options.host.c_str(), server.Port());
    std::fflush(stdout);

    CMThread control;
    if (options.control) control.Start([&server] { Control(&server); });
    srv::WaitStopSignal();
    control.Stop();
    server.Stop();
    return 0;
}
