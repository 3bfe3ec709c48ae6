// Package download through the cloud client against tarvel-server on
// loopback: from the package request to the decoded firmware and resource
// images, against the floor of the same bytes received on a plain socket
// and unpacked with one zlib call, measured side by side. Also the peak
// memory the client needs for the package (growth of the resident set's
// high-water mark over the first download).
//
//   download_bench --port PORT --build DIR --type N --hw N --version A.B.C
//                  [--account NAME] [--rounds N]
// The password comes from TARVEL_CLOUD_PASSWORD. DIR is the build's folder
// in the catalogue (firmware.bin, resource.bin). Prints "key value" lines.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/ct_client.h"
#include "cloud/ct_event.h"
#include "cloud/ct_wire.h"
#include "support/cm_socket.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kEventTimeout = std::chrono::seconds(120);
constexpr size_t kReceiveChunk = 16384;  // the client's receive buffer

class Events {
public:
    // Like the window's handler, it reacts to handled responses only: the
    // progress events of the download (one a chunk) cost it nothing, so the
    // figure is the client's own.
    static void Handler(void* context, uint32_t event, uint32_t kind, uint32_t result, uint32_t) {
        if (event != CTEventHandled) return;
        auto* self = static_cast<Events*>(context);
        std::lock_guard hold(self->lock_);
        self->handled_.push_back({kind, result});
        self->changed_.notify_all();
    }
    // Waits for the count-th event 7 of a kind; its result, or -1 on time-out.
    long WaitHandled(uint32_t kind, size_t count) {
        std::unique_lock hold(lock_);
        long result = -1;
        changed_.wait_for(hold, kEventTimeout, [&] {
            size_t n = 0;
            for (const auto& e : handled_)
                if (e.first == kind && ++n == count) {
                    result = e.second;
                    return true;
                }
            return false;
        });
        return result;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<uint32_t, uint32_t>> handled_;
};

// The high-water mark of this process's resident set, in KiB. Not
// getrusage: its maximum carries over from the parent across fork and exec,
// so under a driver with a larger footprint it would not move at all.
long MaxRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

ctwire::Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The floor: the frame's bytes sent by a thread over a loopback TCP
// connection, received in 16 KiB reads into one buffer, then unpacked.
double PlainReceiveAndUnpack(const ctwire::Bytes& frame, size_t unpackedSize) {
    CMSocket listener;
    if (listener.Listen("127.0.0.1", 0) < 0) return -1;
    std::thread sender([&] {
        CMSocket out;
        if (out.Connect("127.0.0.1", listener.LocalPort(), 5000) < 0) return;
        for (size_t at = 0; at < frame.size();) {
            const long n = out.Send(frame.data() + at, std::min(frame.size() - at, size_t(1) << 20));
            if (n <= 0) return;
            at += size_t(n);
        }
        out.Shutdown();
    });
    CMSocket in;
    const auto start = Clock::now();
    if (listener.Accept(&in, 5000) < 0) {
        sender.join();
        return -1;
    }
    std::vector<uint8_t> received(frame.size());
    size_t have = 0;
    while (have < frame.size()) {
        const long n = in.Recv(received.data() + have, std::min(kReceiveChunk, frame.size() - have), 5000);
        if (n <= 0) break;
        have += size_t(n);
    }
    const size_t skip = ctwire::response::kHeaderSize + ctwire::packed::kHeaderSize;
    std::vector<uint8_t> unpacked(unpackedSize);
    uLongf length = unpackedSize;
    const int z = uncompress(unpacked.data(), &length, received.data() + skip, uLong(have - skip));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sender.join();
    if (have != frame.size() || z != Z_OK || length != unpackedSize) return -1;
    return seconds;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: download_bench --port PORT --build DIR --type N --hw N --version A.B.C "
                 "[--account NAME] [--rounds N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint16_t port = 0, type = 0, hw = 0;
    int major = -1, minor = 0, patch = 0, rounds = 3;
    std::string build, account = "bench";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = argv[i + 1];
        if (arg == "--port") port = uint16_t(std::atoi(value));
        else if (arg == "--build") build = value;
        else if (arg == "--type") type = uint16_t(std::atoi(value));
        else if (arg == "--hw") hw = uint16_t(std::atoi(value));
        else if (arg == "--version") std::sscanf(value, "%d.%d.%d", &major, &minor, &patch);
        else if (arg == "--account") account = value;
        else if (arg == "--rounds") rounds = std::max(1, std::atoi(value));
        else return Usage();
    }
    const char* password = std::getenv("TARVEL_CLOUD_PASSWORD");
    if (argc % 2 == 0 || !port || build.empty() || major < 0 || !password) return Usage();

    Events events;
    CTClient client;
    client.SetEventHandler(&Events::Handler, &events);
    CTLoginSettings login;
    login.account = ctwire::FromUtf8(account);
    login.password = ctwire::FromUtf8(password);
    login.host = "127.0.0.1";
    login.port = uint16_t(port);
    client.SetDeviceOfInterest(type, hw);
    if (client.Start(login) != 1) {
        std::fprintf(stderr, "download_bench: %s\n", client.StartError().c_str());
        return 1;
    }
    if (events.WaitHandled(ctwire::kFirmwareList, 1) != 0) {
        std::fprintf(stderr, "download_bench: no catalogue\n");
        return 1;
    }
    const uint8_t uid[12] = {};
    std::vector<double> times;
    long rssGrowth = 0;
    for (int round = 0; round <= rounds; ++round) {
        const long rssBefore = MaxRssKiB();
        const auto start = Clock::now();
        client.RequestFirmware(uid, uint8_t(major), uint8_t(minor), uint8_t(patch));
        if (events.WaitHandled(ctwire::kFirmwarePackage, size_t(round) + 1) != 0) {
            std::fprintf(stderr, "download_bench: package not received\n");
            return 1;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The first round sets the memory figure (the high-water mark only
        // rises) and warms the service's package cache; the rest are timed.
        if (round == 0) {
            rssGrowth = MaxRssKiB() - rssBefore;
        } else {
            times.push_back(seconds);
        }
    }
    // The same bytes the service sends, built the way it builds them; only
    // now, so that their memory does not hide the client's.
    const ctwire::Bytes package = ctwire::EncodePackage(ReadFile(build + "/firmware.bin"), ReadFile(build + "/resource.bin"));
    const size_t packageSize = package.size();
    {
        CMLockGuard hold(client.FirmwarePackage().lock);
        const size_t got = client.FirmwarePackage().firmwareImage.length + client.FirmwarePackage().resourceImage.length;
        if (got + ctwire::package::kHeaderSize != packageSize) {
            std::fprintf(stderr, "download_bench: package of %zu bytes, expected %zu\n", got, packageSize);
            return 1;
        }
    }

    const auto packed = ctwire::EncodePackedPackage(package);
    if (!packed) return 1;
    const ctwire::Bytes frame = ctwire::EncodeResponseFrame(0, 0, ctwire::kFirmwarePackage, *packed);
    std::vector<double> floors;
    for (int round = 0; round < rounds; ++round) {
        const double s = PlainReceiveAndUnpack(frame, packageSize);
        if (s < 0) {
            std::fprintf(stderr, "download_bench: plain receive failed\n");
            return 1;
        }
        floors.push_back(s);
    }
    std::printf("package_bytes %zu\n", packageSize);
    std::printf("wire_bytes %zu\n", frame.size());
    std::printf("download_s %.6f\n", Median(times));
    std::printf("floor_s %.6f\n", Median(floors));
    std::printf("peak_growth_bytes %ld\n", rssGrowth * 1024);
    return 0;
}
