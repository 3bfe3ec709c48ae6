// Boot-loader firmware programming, the sequence: puts the controller into
// its boot loader, learns which loader scheme it speaks, erases the
// application area, transfers the image block by block (simple scheme) or
// page by page (paged scheme), restarts the application and makes sure the
// same controller runs it. Runs on the poll thread.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "link/device_base.h"
#include "link/firmware_layout.h"
#include "link/loader_session.h"
#include "support/cm_thread.h"
#include "support/log.h"
#include "support/percent.h"
#include "support/precise_delay.h"

namespace {

using namespace firmware_budget;

// Holds the bus for one block or one page: no other worker's transaction
// may come between a block number and its data, or inside a page (a boot
// loader would take it as part of the block or the page).
class BlockHold {
public:
    explicit BlockHold(CDeviceBase& device) : lock_(device.busLock), held_(lock_.LockOrStop() != 0) {}
    ~BlockHold() {
        if (held_) lock_.Unlock();
    }
    BlockHold(const BlockHold&) = delete;
    BlockHold& operator=(const BlockHold&) = delete;
    bool Held() const { return held_; }

private:
    CMMutex& lock_;
    bool held_;
};

bool SendPageHeader(CDeviceBase& device, const loader::PageHeader& header, SilenceGuard* guard) {
    const auto bytes = header.Encode();
    bool matches = false;
    const auto echoed = [&] {
        uint8_t echo[loader::kPageEchoLength] = {};
        const RetryStep step = GuardedAttempt(guard, [&] {
            return device.LinkWrite(loader::kRegPage, bytes.data(), loader::kPageHeaderLength, 0) &&
                   device.LinkRead(loader::kRegPage, echo, loader::kPageEchoLength);
        });
        if (step != RetryStep::Done) return step;
        matches = std::memcmp(echo + 1, bytes.data(), loader::kPageHeaderLength) == 0;
        return matches ? RetryStep::Done : RetryStep::Again;
    };
    return device.RetryWhileRunning(kHeaderAttempts, kBackToBack, echoed).ok && matches;
}

// When a page has been busy for too long: the bound counts from the first
// busy status of the page, over all its rounds.
class BusyBound {
public:
    explicit BusyBound(milliseconds limit) : limit_(limit) {}
    // A busy status was read; true while the page may stay busy.
    bool StillAllowed() {
        const auto now = std::chrono::steady_clock::now();
        if (!started_) {
            started_ = true;
            since_ = now;
        }
        return now - since_ < limit_;
    }

private:
    milliseconds limit_;
    bool started_ = false;
    std::chrono::steady_clock::time_point since_{};
};

// Reads the page status until the loader is no longer busy; `missing` gets
// the mask of the blocks it still lacks.
bool ReadPageStatus(CDeviceBase& device, BusyBound& busy, uint32_t& missing, SilenceGuard* guard) {
    uint8_t status[loader::kPageStatusLength] = {};
    const auto read = [&] {
        return GuardedAttempt(guard, [&] { return device.LinkRead(loader::kRegPage, status, loader::kPageStatusLength) != 0; });
    };
    for (;;) {
        if (!device.RetryWhileRunning(kStatusReadAttempts, kBackToBack, read)) return false;
        if (status[0] == 0) {
            missing = loader::GetU32(status + 1);
            return true;
        }
        if (device.Stopping() || !busy.StillAllowed()) return false;
    }
}

// Sends the blocks of a page whose bits are set in `pending`.
bool SendBlocks(CDeviceBase& device, uint32_t pending, const std::vector<uint8_t>& page, uint32_t blockSize) {
    for (uint32_t j = 0; j < loader::kMaxBlocksPerPage; ++j) {
        if (!(pending & (1u << j))) continue;
        uint8_t record[loader::kBlockLength];
        std::memset(record, loader::kFill, sizeof record);
        record[0] = static_cast<uint8_t>(j);
        std::memcpy(record + 1, page.data() + j * blockSize, blockSize);
        if (!device.WriteBlock(loader::kRegPageData, record, 0)) return false;
    }
    return true;
}

// Sends the blocks of one page, then resends the ones the loader reports
// missing until it has them all: the first sending and up to
// kPageResendRounds more.
bool SendPageBlocks(CDeviceBase& device, uint32_t mask, const std::vector<uint8_t>& page, uint32_t blockSize,
                    milliseconds busyLimit, SilenceGuard* guard) {
    BusyBound busy(busyLimit);
    uint32_t pending = mask;
    const auto round = [&] {
        if (!SendBlocks(device, pending, page, blockSize)) return RetryStep::GiveUp;
        uint32_t missing = 0;
        if (!ReadPageStatus(device, busy, missing, guard)) return RetryStep::GiveUp;
        if (missing == 0) return RetryStep::Done;
        // A block this page does not carry has no data to send: the loader
        // and the tool no longer agree on the page.
        if (missing & ~mask) return RetryStep::GiveUp;
        pending = missing;
        return RetryStep::Again;
    };
    return device.RetryWhileRunning(1 + kPageResendRounds, kBackToBack, round).ok;
}

const char* EndName(FirmwareWriteEnd end) {
    switch (end) {
        case FirmwareWriteEnd::Written: return "written, the controller runs its new application";
        case FirmwareWriteEnd::NothingToWrite: return "nothing to write";
        case FirmwareWriteEnd::NotEntered: return "the controller did not enter its boot loader";
        case FirmwareWriteEnd::Refused: return "refused before the erase";
        case FirmwareWriteEnd::Failed: return "failed after the erase began";
        case FirmwareWriteEnd::StillInBootLoader: return "written, but the controller stays in its boot loader";
        case FirmwareWriteEnd::NotIdentified: return "written, but the controller does not identify itself";
        case FirmwareWriteEnd::OtherController: return "written, but another controller answers";
        case FirmwareWriteEnd::Replaced: return "another controller answered during the write";
        case FirmwareWriteEnd::Stopped: return "stopped";
    }
    return "?";
}

}  // namespace

FirmwareWriteEnd CDeviceLoaderSession::TransferEnd(bool sent, const SilenceGuard& guard) const {
    if (guard.Replaced()) return FirmwareWriteEnd::Replaced;
    return sent ? FirmwareWriteEnd::Written : FirmwareWriteEnd::Failed;
}

FirmwareWriteEnd CDeviceLoaderSession::TransferPaged(const DeviceIdentity& bound) {
    CDeviceBase& device = device_;
    SilenceGuard guard(device, bound);
    guard_ = &guard;
    const uint32_t perPage = geometry.blocksPerPage;
    const uint32_t blockSize = geometry.pageBlockSize;
    const uint32_t length = image.length;
    std::vector<uint8_t> page(perPage * blockSize);
    uint64_t offset = 0;
    bool sent = true;
    while (sent && image.Remaining() > 0 && !device.Stopping()) {
        const uint32_t remaining = image.Remaining();
        const uint32_t blocks = std::min((remaining + blockSize - 1) / blockSize, perPage);
        const uint32_t mask = loader::LowBits(blocks);
        const uint32_t carried = std::min(blocks * blockSize, remaining);
        std::fill(page.begin(), page.end(), loader::kFill);
        std::memcpy(page.data(), image.Take(carried), carried);

        const loader::PageHeader header{mask, static_cast<uint32_t>(offset)};
        // Offsets count whole blocks, so the last page's value may pass the
        // image end (and the last progress value 100).
        offset += uint64_t{blocks} * blockSize;
        {
            BlockHold hold(device);
            sent = hold.Held() && SendPageHeader(device, header, &guard) &&
                   SendPageBlocks(device, mask, page, blockSize, firmwareTiming.pageBusyLimit, &guard);
        }
        if (sent) device.Notify(NotifyWriteProgress, Percent(offset, length));
    }
    guard_ = nullptr;
    return TransferEnd(sent && !device.Stopping(), guard);
}

FirmwareWriteEnd CDeviceLoaderSession::TransferSimple(const DeviceIdentity& bound) {
    CDeviceBase& device = device_;
    SilenceGuard guard(device, bound);
    guard_ = &guard;
    const uint32_t length = image.length;
    const uint32_t blocks = (length + loader::kBlockLength - 1) / loader::kBlockLength;
    bool sent = true;
    for (uint32_t k = 0; sent && k < blocks; ++k) {
        // The last block is filled up like erased flash.
        uint8_t block[loader::kBlockLength];
        std::memset(block, loader::kFill, sizeof block);
        const uint32_t carried = std::min(loader::kBlockLength, image.Remaining());
        std::memcpy(block, image.Take(loader::kBlockLength), carried);
        {
            BlockHold hold(device);
            sent = hold.Held() && SetBlockNumber(static_cast<uint16_t>(k)) &&
                   WriteBlock(loader::kRegBlockData, block, geometry.blockWriteDelay);
        }
        if (sent) device.Notify(NotifyWriteProgress, Percent(uint64_t{k + 1} * loader::kBlockLength, length));
    }
    guard_ = nullptr;
    return TransferEnd(sent, guard);
}

// The paged record and mask carry at most 30 bytes and 32 blocks, the
// simple scheme's 16-bit block number reaches 65536 blocks (2 MiB).
bool CDeviceLoaderSession::LoaderTakes() const {
    const LoaderGeometry& g = geometry;
    if (g.pagedLoader) {
        return g.blocksPerPage >= 1 && g.blocksPerPage <= loader::kMaxBlocksPerPage && g.pageBlockSize >= 1 &&
               g.pageBlockSize <= loader::kMaxPageBlockSize;
    }
    return image.length <= loader::kMaxSimpleBlocks * loader::kBlockLength;
}

// One run of the write sequence; fills the report as it goes.
class FirmwareWrite {
public:
    explicit FirmwareWrite(CDeviceLoaderSession& session) : session_(session), device_(session.device_) {}

    FirmwareWriteEnd Run(FirmwareWriteReport& report) {
        const FirmwareWriteEnd end = Sequence(report);
        if (end != FirmwareWriteEnd::Written && device_.Stopping()) return FirmwareWriteEnd::Stopped;
        return end;
    }

private:
    FirmwareWriteEnd Sequence(FirmwareWriteReport& report) {
        CDeviceLoaderSession& s = session_;
        CDeviceBase& d = device_;
        const LoaderGeometry& g = s.geometry;
        CMBuffer& image = s.image;
        // The controller written into, to know it again afterwards.
        bound_ = d.Identity();
        if (bound_.loaderProtocol != 1) return FirmwareWriteEnd::NothingToWrite;
        // Nothing to write is no success: the device is not touched.
        if (image.length == 0 || !image.data) return FirmwareWriteEnd::NothingToWrite;
        // Every write sends the whole image, also when an earlier attempt with
        // the same image consumed part of it.
        image.readPos = 0;
        if (!bound_.inBootLoader) {
            if (!s.EnterBootLoader()) return FirmwareWriteEnd::NotEntered;
            report.entered = true;
        }
        // The identity was read again inside the boot loader.
        if (d.loaderProtocol != 1 || !s.ReadLoaderInfo()) return Refuse(report);
        if (!s.LoaderTakes()) return Refuse(report);
        if (!g.pagedLoader && !s.ReadLoaderTiming()) return Refuse(report);
        if (g.pagedLoader)
            Log(LogLevel::Verbose, "firmware", "paged loader: %u blocks of %u bytes a page", unsigned(g.blocksPerPage),
                unsigned(g.pageBlockSize));
        else
            Log(LogLevel::Verbose, "firmware", "simple loader: erase wait %u, block delay %u ms",
                unsigned(g.eraseWait), unsigned(g.blockWriteDelay));
        report.erased = true;
        Log(LogLevel::Verbose, "firmware", "erasing the application");
        if (!s.EraseApplication()) return FirmwareWriteEnd::Failed;
        Log(LogLevel::Verbose, "firmware", "erased; writing %u bytes", unsigned(image.length));
        const FirmwareWriteEnd sent = g.pagedLoader ? s.TransferPaged(bound_) : s.TransferSimple(bound_);
        if (sent != FirmwareWriteEnd::Written) return sent;
        return StartApplication();
    }

    // Nothing was erased: a controller this write put into its loader still
    // has its application, and is sent back to it rather than stranded. One
    // that was in its loader already (after a failed write) may not: it
    // stays for the next attempt.
    FirmwareWriteEnd Refuse(FirmwareWriteReport& report) {
        Log(LogLevel::Info, "firmware", "the boot loader cannot take this image; nothing was erased");
        if (report.entered && !device_.Stopping()) {
            report.leftAgain = session_.SendLeaveCommands() == CDeviceLoaderSession::Left::Application;
            device_.SetDeviceOnline(1);
        }
        return FirmwareWriteEnd::Refused;
    }

    // The image is complete: the controller must run its application again,
    // and be the one written into. The identifier is read before the
    // listeners hear the controller is back, so that they see the one that
    // answers now.
    FirmwareWriteEnd StartApplication() {
        CDeviceBase& d = device_;
        using Left = CDeviceLoaderSession::Left;
        const Left left = session_.SendLeaveCommands();
        if (left != Left::Application) {
            d.SetDeviceOnline(1);
            if (left == Left::Silent) {
                Log(LogLevel::Info, "firmware", "the controller does not answer after the leave commands");
                return FirmwareWriteEnd::NotIdentified;
            }
            Log(LogLevel::Info, "firmware", "the controller stays in its boot loader after the write");
            return FirmwareWriteEnd::StillInBootLoader;
        }
        const auto readUid = [&] { return d.ReadDeviceUid() != 0; };
        const bool read = d.RetryWhileRunning(kUidAfterLeaveAttempts, session_.Timing().retryPause, readUid).ok;
        d.SetDeviceOnline(1);
        if (!read) return FirmwareWriteEnd::NotIdentified;
        if (!d.Identity().SameController(bound_)) {
            Log(LogLevel::Info, "firmware", "another controller answers after the write");
            return FirmwareWriteEnd::OtherController;
        }
        return FirmwareWriteEnd::Written;
    }

    CDeviceLoaderSession& session_;
    CDeviceBase& device_;
    DeviceIdentity bound_;
};

int CDeviceLoaderSession::ProgramFirmware() {
    FirmwareWriteReport report;
    report.serial = BeginWrite();
    Log(LogLevel::Info, "firmware", "write of %u bytes begins (the controller runs its %s)", unsigned(image.length),
        device_.inBootLoader ? "boot loader" : "application");
    device_.Notify(NotifyWriteBegin, 0);
    report.end = FirmwareWrite(*this).Run(report);
    Log(LogLevel::Info, "firmware", "write ended: %s", EndName(report.end));
    const int result = report.end == FirmwareWriteEnd::Written ? 1 : 0;
    PreciseDelay(firmwareTiming.endPause);
    EndWrite(report);
    device_.Notify(NotifyWriteEnd, result);
    return result;
}
