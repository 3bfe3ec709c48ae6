// The uhid transport (Linux): the controller behind a link adapter that a
// real kernel takes for a USB HID device. /dev/uhid creates the device
// (bus USB, 16C0:06F5, the adapter's report descriptor, the serial number
// in its uniq field); hid-generic binds it and hidraw gives it a node, so
// the tool's HID backend runs unchanged against the kernel's own hidraw.
// The kernel hands over what the tool sends through HIDIOCSOUTPUT as
// UHID_OUTPUT (the output-report path, as on a device with an interrupt OUT
// endpoint) and asks for every HIDIOCGINPUT with UHID_GET_REPORT, which
// the adapter model answers at once.
//
// SIGUSR1 unplugs the adapter (UHID_DESTROY: the node goes at once), SIGUSR2
// plugs it in again (a new UHID_CREATE2: the kernel numbers it anew). Each
// plug-in prints "hidraw /dev/hidrawN" on stdout once the node is there,
// each unplug "unplugged". The transcript notes how long after a plug-in the
// first report request came: how soon the tool found the adapter.
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "sim/devsim/hid_adapter_model.h"
#include "sim/devsim/sim_module.h"
#include "support/cm_thread.h"
#include "support/cm_wait.h"
#include "support/os/unique_fd_posix.h"
#include "support/precise_delay.h"

namespace devsim {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kVendorId = 0x16C0;
constexpr uint16_t kProductId = 0x06F5;
// bcdDevice of the adapter; the tool does not look at it.
constexpr uint32_t kDeviceVersion = 0x0100;
// uniq holds 64 bytes with its terminating NUL.
constexpr size_t kMaxSerial = sizeof(uhid_create2_req::uniq) - 1;
constexpr const char* kDefaultSerial = "DEVSIM-0001";
// While a new device waits for its hidraw node (hid-generic binds it on a
// kernel worker, after the UHID_CREATE2 write returned), sysfs is looked
// at this often, and for this long before the plug-in counts as failed.
constexpr int kNodeLookMs = 5;
constexpr auto kNodeBound = std::chrono::seconds(10);
// Pause after the wait reported an error, so that a fault cannot turn the
// loop into a busy one.
constexpr uint32_t kErrorPauseMs = 10;

// The value of a KEY=value line of a uevent file; empty when absent.
std::string UeventValue(const fs::path& file, const std::string& key) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=')
            return line.substr(key.size() + 1);
    return {};
}

// The node of the hidraw device whose HID device has `phys`, or "".
std::string HidrawNodeOf(const std::string& phys) {
    std::error_code ec;
    for (fs::directory_iterator it("/sys/class/hidraw", ec), end; !ec && it != end; it.increment(ec)) {
        if (UeventValue(it->path() / "device" / "uevent", "HID_PHYS") != phys) continue;
        const std::string name = UeventValue(it->path() / "uevent", "DEVNAME");
        return "/dev/" + (name.empty() ? it->path().filename().string() : name);
    }
    return {};
}

// SIGUSR1 unplugs, SIGUSR2 plugs in again.
sigset_t PlugSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    return set;
}

bool ValidSerial(const std::string& text, std::string* error) {
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
    if (!text.empty() && text.size() <= kMaxSerial && printable) return true;
    *error = "expected 1 to " + std::to_string(kMaxSerial) + " printable characters without spaces";
    return false;
}

class UhidService : public SimModule, public SimTransport {
public:
    const char* Name() const override { return "uhid"; }

    void AddOptions(OptionSet& options) override {
        options.AddFlag("uhid",
                        "be a USB HID adapter of this (Linux) kernel through /dev/uhid instead of the TCP link "
                        "service (prints \"hidraw NODE\"; SIGUSR1 unplugs it, SIGUSR2 plugs it in again)",
                        [] { SimRegistry::SelectTransport("uhid"); });
        options.AddValue("uhid-serial", "TEXT", std::string("the adapter's USB serial number (default ") +
                                                    kDefaultSerial + ")",
                         [this](const std::string& v, std::string* error) {
                             if (!ValidSerial(v, error)) return false;
                             serial_ = v;
                             return true;
                         });
        options.AddValue("uhid-busy-polls", "N", "answer the status report busy N times before each result",
                         SetUnsigned(&config_.busyPolls, 0, 10000));
    }

    bool Install(SimController& controller, std::string* error) override {
        if (SimRegistry::SelectedTransport() != "uhid") return true;
        if (controller.Faults().hangupAfter >= 0) {
            *error = "--hangup-after needs a transport with connections; an adapter has none";
            return false;
        }
        // Install runs on the main thread before any other starts: blocked
        // here, the plug signals stay blocked in every thread, and only the
        // transport's signalfd takes them.
        const sigset_t plugSignals = PlugSignals();
        pthread_sigmask(SIG_BLOCK, &plugSignals, nullptr);
        return true;
    }

    int Serve(SimController& controller) override {
        CMUniqueFd uhid(::open("/dev/uhid", O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!uhid.Valid()) return Fatal("cannot open /dev/uhid", errno);
        const sigset_t plugSignals = PlugSignals();
        CMUniqueFd signals(::signalfd(-1, &plugSignals, SFD_NONBLOCK | SFD_CLOEXEC));
        CMUniqueFd poller(::epoll_create1(EPOLL_CLOEXEC));
        if (!signals.Valid() || !poller.Valid()) return Fatal("cannot set up the event wait", errno);
        for (int fd : {uhid.Get(), signals.Get()}) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            if (::epoll_ctl(poller.Get(), EPOLL_CTL_ADD, fd, &ev) != 0) return Fatal("cannot set up the event wait", errno);
        }
        uhid_ = uhid.Get();
        controller_ = &controller;
        model_ = std::make_unique<HidAdapterModel>(controller, config_);
        if (!Plug()) return 1;
        const int status = Run(poller.Get(), signals.Get());
        if (plugged_) Unplug();
        const HidAdapterCounters& c = model_->Counters();
        std::fprintf(stderr,
                     "tarvel-devsim: uhid: %llu requests, %llu status reports (%llu busy), %llu probes, %llu refused\n",
                     static_cast<unsigned long long>(c.requests), static_cast<unsigned long long>(c.statusReports),
                     static_cast<unsigned long long>(c.busyAnswers), static_cast<unsigned long long>(c.probes),
                     static_cast<unsigned long long>(c.refused));
        return status;
    }

private:
    static int Fatal(const char* what, int error) {
        std::fprintf(stderr, "tarvel-devsim: %s: %s\n", what, std::strerror(error));
        return 1;
    }

    int Run(int poller, int signals) {
        while (!CMStopRequested()) {
            const int ready = CMWaitReadable(poller, announcing_ ? kNodeLookMs : -1);
            if (ready == CMWaitStopped) break;
            if (ready == CMWaitError) {
                PreciseDelay(kErrorPauseMs);
                continue;
            }
            // The kernel's requests first: those of a device about to be
            // unplugged are still answered while it exists.
            if (!TakeEvents() || !TakeSignals(signals)) return 1;
            if (announcing_ && !Announce()) return 1;
        }
        return 0;
    }

    bool Write(const uhid_event& ev) {
        if (::write(uhid_, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev)) return true;
        const int error = errno;
        std::fprintf(stderr, "tarvel-devsim: uhid write (event %u) failed: %s\n", ev.type, std::strerror(error));
        return false;
    }

    bool Plug() {
        ++plugs_;
        phys_ = "tarvel-devsim/" + std::to_string(::getpid()) + "/" + std::to_string(plugs_);
        auto ev = std::make_unique<uhid_event>();
        std::memset(ev.get(), 0, sizeof *ev);
        ev->type = UHID_CREATE2;
        uhid_create2_req& c = ev->u.create2;
        std::snprintf(reinterpret_cast<char*>(c.name), sizeof c.name, "Vexilo link adapter (tarvel-devsim)");
        std::snprintf(reinterpret_cast<char*>(c.phys), sizeof c.phys, "%s", phys_.c_str());
        std::snprintf(reinterpret_cast<char*>(c.uniq), sizeof c.uniq, "%s", serial_.c_str());
        const std::span<const uint8_t> rd = HidAdapterModel::ReportDescriptor();
        c.rd_size = static_cast<uint16_t>(rd.size());
        std::copy(rd.begin(), rd.end(), c.rd_data);
        c.bus = BUS_USB;
        c.vendor = kVendorId;
        c.product = kProductId;
        c.version = kDeviceVersion;
        if (!Write(*ev)) return false;
        plugged_ = true;
        announcing_ = true;
        requestSeen_ = false;
        pluggedAt_ = Clock::now();
        return true;
    }

    void Unplug() {
        uhid_event ev{};
        ev.type = UHID_DESTROY;
        Write(ev);
        model_->Reset();
        plugged_ = false;
        announcing_ = false;
        controller_->Note("uhid: unplugged");
        std::printf("unplugged\n");
        std::fflush(stdout);
    }

    // The node is there once hidraw has taken the device: then the ready
    // line names it.
    bool Announce() {
        const std::string node = HidrawNodeOf(phys_);
        if (node.empty()) {
            if (Clock::now() - pluggedAt_ < kNodeBound) return true;
            std::fprintf(stderr, "tarvel-devsim: the kernel made no hidraw node for the adapter (is hid-generic loaded?)\n");
            return false;
        }
        announcing_ = false;
        controller_->Note("uhid: plugged in as " + node + ", serial number " + serial_);
        std::printf("hidraw %s\n", node.c_str());
        std::fflush(stdout);
        return true;
    }

    bool TakeSignals(int signals) {
        signalfd_siginfo info{};
        while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGUSR1 && plugged_) Unplug();
            if (info.ssi_signo == SIGUSR2 && !plugged_ && !Plug()) return false;
        }
        return true;
    }

    bool TakeEvents() {
        auto ev = std::make_unique<uhid_event>();
        for (;;) {
            const ssize_t n = ::read(uhid_, ev.get(), sizeof *ev);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
            if (n < static_cast<ssize_t>(sizeof ev->type)) {
                Fatal("cannot read /dev/uhid", n < 0 ? errno : EIO);
                return false;
            }
            if (!Handle(*ev)) return false;
        }
    }

    // The first report request after a plug-in: how soon the tool found it.
    void RequestSeen() {
        if (requestSeen_) return;
        requestSeen_ = true;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pluggedAt_).count();
        controller_->Note("uhid: first report request " + std::to_string(ms) + " ms after the plug-in");
    }

    bool Handle(const uhid_event& ev) {
        // A request the kernel queued before the device was destroyed has
        // nobody left to answer it: uhid refuses a reply once the device
        // is gone (EINVAL), and its caller has already had EIO.
        const bool request = ev.type == UHID_OUTPUT || ev.type == UHID_GET_REPORT || ev.type == UHID_SET_REPORT;
        if (request && !plugged_) {
            controller_->Note("uhid: request of the unplugged device passed by");
            return true;
        }
        switch (ev.type) {
            case UHID_START: controller_->Note("uhid: started by the kernel"); return true;
            case UHID_STOP: controller_->Note("uhid: stopped by the kernel"); return true;
            case UHID_OPEN: controller_->Note("uhid: node opened"); return true;
            case UHID_CLOSE: controller_->Note("uhid: node closed"); return true;
            case UHID_OUTPUT: {
                RequestSeen();
                const uhid_output_req& out = ev.u.output;
                const size_t size = std::min<size_t>(out.size, sizeof out.data);
                if (out.rtype != UHID_OUTPUT_REPORT || !model_->Output({out.data, size}, Clock::now()))
                    controller_->Note("uhid: output report refused (type " + std::to_string(out.rtype) + ", " +
                                      std::to_string(size) + " bytes)");
                return true;
            }
            case UHID_GET_REPORT: return AnswerGetReport(ev.u.get_report);
            case UHID_SET_REPORT: {
                // The adapter takes its requests as output reports; the
                // kernel sends these only for feature reports it has not.
                controller_->Note("uhid: set-report request for report " + std::to_string(ev.u.set_report.rnum) +
                                  " refused");
                uhid_event reply{};
                reply.type = UHID_SET_REPORT_REPLY;
                reply.u.set_report_reply.id = ev.u.set_report.id;
                reply.u.set_report_reply.err = EIO;
                return Write(reply);
            }
            default: return true;
        }
    }

    bool AnswerGetReport(const uhid_get_report_req& request) {
        RequestSeen();
        std::vector<uint8_t> report;
        if (request.rtype == UHID_INPUT_REPORT) report = model_->Input(request.rnum, Clock::now());
        auto reply = std::make_unique<uhid_event>();
        std::memset(reply.get(), 0, sizeof *reply);
        reply->type = UHID_GET_REPORT_REPLY;
        uhid_get_report_reply_req& r = reply->u.get_report_reply;
        r.id = request.id;
        if (report.empty()) {
            // The kernel hands EIO on to the caller, as for a stalled request.
            r.err = EIO;
            controller_->Note("uhid: get-report request for report " + std::to_string(request.rnum) + " (type " +
                              std::to_string(request.rtype) + ") refused");
        } else {
            r.size = static_cast<uint16_t>(report.size());
            std::copy(report.begin(), report.end(), r.data);
        }
        return Write(*reply);
    }

    HidAdapterConfig config_;
    std::string serial_ = kDefaultSerial;
    int uhid_ = -1;
    SimController* controller_ = nullptr;
    std::unique_ptr<HidAdapterModel> model_;
    std::string phys_;
    int plugs_ = 0;
    bool plugged_ = false;
    bool announcing_ = false;
    bool requestSeen_ = false;
    Clock::time_point pluggedAt_{};
};

UhidService service;
ModuleRegistration moduleRegistration(service);
TransportRegistration transportRegistration("uhid", service);

}  // namespace
}  // namespace devsim
