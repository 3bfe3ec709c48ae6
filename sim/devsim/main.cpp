// tarvel-devsim: a simulated controller behind the local link service (TCP)
// or another transport that a module plugs in. Stops on SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>

#include "sim/devsim/core_options.h"
#include "sim/devsim/sim_module.h"
#include "support/cm_socket.h"
#include "support/cm_thread.h"
#include "tarvel_version.h"

namespace {

// How often the main thread looks whether the transport ended by itself.
constexpr long kSignalPollNs = 50L * 1000 * 1000;

int Fail(const std::string& why) {
    std::fprintf(stderr, "tarvel-devsim: %s\n", why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace devsim;
    // Only the main thread takes the stop signals; block them before any
    // thread starts so that every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    CMSocketStartup();

    CoreConfig config;
    OptionSet options;
    bool help = false, version = false;
    AddCoreOptions(options, config);
    for (SimModule* m : SimRegistry::Modules()) m->AddOptions(options);
    options.AddFlag("help", "print this help", [&help] { help = true; });
    options.AddFlag("version", "print the version and exit", [&version] { version = true; });
    std::string error;
    if (!options.Parse(argc, argv, &error)) return Fail(error + " (see --help)");
    if (help) {
        std::fputs(options.Usage("tarvel-devsim").c_str(), stdout);
        return 0;
    }
    if (version) {
        std::printf("tarvel-devsim %s\n", TARVEL_VERSION);
        return 0;
    }

    SimController controller(config.state, config.behaviour, config.faults);
    if (!config.tracePath.empty() && !controller.OpenTrace(config.tracePath, &error)) return Fail(error);
    for (SimModule* m : SimRegistry::Modules())
        if (!m->Install(controller, &error)) return Fail(std::string(m->Name()) + ": " + error);
    SimTransport* transport = SimRegistry::FindTransport(SimRegistry::SelectedTransport());
    if (!transport) return Fail("no transport " + SimRegistry::SelectedTransport());

    std::atomic<int> status{0};
    std::atomic<bool> ended{false};
    CMThread serve;
    serve.Start([&] {
        status = transport->Serve(controller);
        ended = true;
    });
    while (!ended) {
        const timespec poll{0, kSignalPollNs};
        if (sigtimedwait(&stopSignals, nullptr, &poll) > 0) break;
    }
    serve.Stop();
    const Counters c = controller.CountersNow();
    std::fprintf(stderr,
                 "tarvel-devsim: %" PRIu64 " transactions, %" PRIu64 " replies, %" PRIu64 " dropped, %" PRIu64
                 " unanswered\n",
                 c.transactions, c.replies, c.dropped, c.unanswered);
    return status;
}
