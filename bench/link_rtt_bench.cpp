// Round trip of one minimal register transaction on a live link: N identity
// reads (a command write and a 10-byte read each) through CDeviceBase against
// tarvel-devsim, on the socket link or on a serial port. The end-to-end
// benchmark driver multiplies this by the transaction count of a firmware
// write to get the floor the link allows.
//
//   link_rtt_bench --link-port PORT [--count N]
//   link_rtt_bench --serial PATH [--count N]
// Prints "transaction_us <mean>" and "identity_reads <N>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "link/device_base.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kOnlineTimeout = std::chrono::seconds(20);
constexpr int kTransactionsPerIdentityRead = 2;  // the 04 FB write and the reply read

int Usage() {
    std::fprintf(stderr, "usage: link_rtt_bench (--link-port PORT | --serial PATH) [--count N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    LinkSettings settings;
    settings.hidEnabled = false;
    settings.uartEnabled = false;
    settings.socketEnabled = false;
    int count = 2000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        const char* value = argv[++i];
        if (arg == "--link-port") {
            settings.socketEnabled = true;
            settings.linkServicePort = static_cast<uint16_t>(std::atoi(value));
        } else if (arg == "--serial") {
            settings.uartEnabled = true;
            settings.serialPort = value;
        } else if (arg == "--count") {
            count = std::atoi(value);
        } else {
            return Usage();
        }
    }
    if (count <= 0 || (!settings.socketEnabled && !settings.uartEnabled)) return Usage();

    CDeviceBase device;
    device.Configure(settings);
    device.StartThreads();
    const auto deadline = Clock::now() + kOnlineTimeout;
    while (!(device.linkUp && device.deviceOnline) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!(device.linkUp && device.deviceOnline)) {
        std::fprintf(stderr, "link_rtt_bench: no device online\n");
        return 1;
    }
    // A few reads first, so that the measured ones find the link warm.
    for (int i = 0; i < 50; ++i) device.ReadIdentity();
    // A read that fails (a reply lost on a loaded machine) waits out the
    // link's time-out; it is counted apart and left out of the mean.
    int failures = 0;
    Clock::duration total{};
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const int ok = device.ReadIdentity();
        const auto took = Clock::now() - start;
        if (ok) total += took;
        else ++failures;
    }
    const int good = count - failures;
    if (failures) std::fprintf(stderr, "link_rtt_bench: %d identity reads failed\n", failures);
    if (good == 0) return 1;
    std::printf("identity_reads %d\n", good);
    std::printf("transaction_us %.3f\n",
                std::chrono::duration<double, std::micro>(total).count() / (good * kTransactionsPerIdentityRead));
    return 0;
}
