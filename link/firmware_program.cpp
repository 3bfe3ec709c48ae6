// Boot-loader firmware programming: puts the controller into its boot
// loader, learns which loader scheme it speaks, erases the application area,
// transfers the image block by block (simple scheme) or page by page (paged
// scheme) and restarts the application. Runs on the poll thread.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "link/device_base.h"
#include "link/firmware_layout.h"
#include "support/cm_thread.h"
#include "support/precise_delay.h"

namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Entering the loader restarts the controller; it answers again within 25
// tries (FirmwareTiming::enterPause apart), showing the boot-loader mark in
// its identity.
constexpr uint32_t kEnterAttempts = 25;
constexpr milliseconds kEnterSettle = 5ms;
// Leaving restarts the application; it answers within 12 tries.
constexpr uint32_t kLeaveAttempts = 12;
constexpr milliseconds kLeaveSettle = 20ms;

// Reads of the loader's timing and information registers, back to back.
constexpr uint32_t kInfoReadAttempts = 4;

constexpr uint32_t kEraseKeyAttempts = 5;
constexpr milliseconds kEraseKeySettle = 5ms;
// A paged loader's erase may take up to about 10 s: 100 polls 100 ms apart.
// The same budget applies to probing a simple loader after its long erase.
constexpr uint32_t kErasePolls = 100;

constexpr uint32_t kBlockNumberAttempts = 10;
constexpr milliseconds kBlockNumberSettle = 2ms;
constexpr uint32_t kBlockWriteAttempts = 5;

constexpr uint32_t kHeaderAttempts = 10;
constexpr uint32_t kStatusReadAttempts = 10;
// How often the blocks a page still misses are sent again. A loader that
// keeps losing blocks after that many rounds will not complete the page.
constexpr uint32_t kPageResendRounds = 10;

void Pause(milliseconds ms) { PreciseDelay(static_cast<uint32_t>(ms.count())); }

// The write ends early when the tool shuts down: the poll thread is asked
// to stop, or the multiplexer clears its run flag.
bool Stopping(const CDeviceBase& device) { return !device.running || CMStopRequested(); }

int32_t Percent(uint64_t done, uint64_t scale, uint64_t total) { return static_cast<int32_t>(done * scale / total); }

bool SendPageHeader(CDeviceBase& device, const loader::PageHeader& header) {
    const auto bytes = header.Encode();
    for (uint32_t attempt = 0; attempt < kHeaderAttempts && !Stopping(device); ++attempt) {
        uint8_t echo[loader::kPageEchoLength] = {};
        if (device.LinkWrite(loader::kRegPage, bytes.data(), loader::kPageHeaderLength, 0) &&
            device.LinkRead(loader::kRegPage, echo, loader::kPageEchoLength) &&
            std::memcmp(echo + 1, bytes.data(), loader::kPageHeaderLength) == 0) {
            return true;
        }
    }
    return false;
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
bool ReadPageStatus(CDeviceBase& device, BusyBound& busy, uint32_t& missing) {
    for (;;) {
        uint8_t status[loader::kPageStatusLength] = {};
        bool read = false;
        for (uint32_t attempt = 0; attempt < kStatusReadAttempts && !read; ++attempt) {
            read = device.LinkRead(loader::kRegPage, status, loader::kPageStatusLength) != 0;
        }
        if (!read) return false;
        if (status[0] == 0) {
            missing = loader::GetU32(status + 1);
            return true;
        }
        if (Stopping(device) || !busy.StillAllowed()) return false;
    }
}

// Sends the blocks of one page, then resends the ones the loader reports
// missing until it has them all.
bool SendPageBlocks(CDeviceBase& device, uint32_t mask, const std::vector<uint8_t>& page, uint32_t blockSize) {
    BusyBound busy(device.firmwareTiming.pageBusyLimit);
    uint32_t pending = mask;
    for (uint32_t round = 0;; ++round) {
        for (uint32_t j = 0; j < loader::kMaxBlocksPerPage; ++j) {
            if (!(pending & (1u << j))) continue;
            uint8_t record[loader::kBlockLength];
            std::memset(record, loader::kFill, sizeof record);
            record[0] = static_cast<uint8_t>(j);
            std::memcpy(record + 1, page.data() + j * blockSize, blockSize);
            if (!device.WriteBlock(loader::kRegPageData, record, 0)) return false;
        }
        uint32_t missing = 0;
        if (!ReadPageStatus(device, busy, missing)) return false;
        if (missing == 0) return true;
        // A block this page does not carry has no data to send: the loader
        // and the tool no longer agree on the page.
        if (missing & ~mask) return false;
        if (round == kPageResendRounds || Stopping(device)) return false;
        pending = missing;
    }
}

bool WritePaged(CDeviceBase& device) {
    const uint32_t perPage = device.blocksPerPage;
    const uint32_t blockSize = device.pageBlockSize;
    // The mask has 32 bits and a record carries 30 data bytes: any other
    // geometry is refused before anything is erased.
    if (perPage < 1 || perPage > loader::kMaxBlocksPerPage || blockSize < 1 || blockSize > loader::kMaxPageBlockSize) {
        return false;
    }
    if (!device.EraseApplication()) return false;

    CMBuffer& image = device.image;
    const uint32_t length = image.length;
    std::vector<uint8_t> page(perPage * blockSize);
    uint64_t offset = 0;
    while (image.Remaining() > 0) {
        if (Stopping(device)) return false;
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
        if (!SendPageHeader(device, header)) return false;
        if (!SendPageBlocks(device, mask, page, blockSize)) return false;
        device.Notify(NotifyWriteProgress, Percent(offset, 100, length));
    }
    return true;
}

bool WriteSimple(CDeviceBase& device) {
    CMBuffer& image = device.image;
    const uint32_t length = image.length;
    // Block numbers are 16 bits: a larger image cannot be addressed.
    if (length > loader::kMaxSimpleBlocks * loader::kBlockLength) return false;
    if (!device.ReadLoaderTiming()) return false;
    if (!device.EraseApplication()) return false;

    const uint32_t blocks = (length + loader::kBlockLength - 1) / loader::kBlockLength;
    for (uint32_t k = 0; k < blocks; ++k) {
        // The last block is filled up like erased flash.
        uint8_t block[loader::kBlockLength];
        std::memset(block, loader::kFill, sizeof block);
        const uint32_t carried = std::min(loader::kBlockLength, image.Remaining());
        std::memcpy(block, image.Take(loader::kBlockLength), carried);
        if (!device.SetBlockNumber(static_cast<uint16_t>(k))) return false;
        if (!device.WriteBlock(loader::kRegBlockData, block, device.blockWriteDelay)) return false;
        device.Notify(NotifyWriteProgress, Percent(k + 1, 3200, length));
    }
    return true;
}

int RunWrite(CDeviceBase& device) {
    if (device.loaderProtocol != 1) return 0;
    // Nothing to write is no success: the device is not touched.
    if (device.image.length == 0 || !device.image.data) return 0;
    // Every write sends the whole image, also when an earlier attempt with
    // the same image consumed part of it.
    device.image.readPos = 0;
    if (!device.inBootLoader && !device.EnterBootLoader()) return 0;
    // The identity was read again inside the boot loader.
    if (device.loaderProtocol != 1) return 0;
    if (!device.ReadLoaderInfo()) return 0;
    if (!(device.pagedLoader ? WritePaged(device) : WriteSimple(device))) return 0;
    device.LeaveBootLoader();
    return 1;
}

}  // namespace

int CDeviceBase::RequestFirmwareWrite(uint32_t length, const uint8_t* data) {
    if (!linkUp || !deviceOnline || length == 0 || !data) return 0;
    CMLockGuard hold(imageLock);
    // The poll thread reads the image while it writes it: a second image
    // must not replace the bytes under it.
    if (writeRunning) return 0;
    if (!image.Assign(data, length)) {
        writeRequested = 0;  // the old image is gone too
        return 0;
    }
    writeRequested = 1;
    return 1;
}

int CDeviceBase::ProgramFirmware() {
    {
        // The write takes the request: one made from here on (refused while
        // the write runs, taken after it) is a new one and must survive.
        CMLockGuard hold(imageLock);
        writeRunning = true;
        writeRequested = 0;
    }
    Notify(NotifyWriteBegin, 0);
    const int result = RunWrite(*this);
    Pause(firmwareTiming.endPause);
    {
        CMLockGuard hold(imageLock);
        writeRunning = false;
    }
    Notify(NotifyWriteEnd, result);
    return result;
}

int CDeviceBase::EnterBootLoader() {
    static constexpr uint8_t command[2] = {CmdEnterLoader, static_cast<uint8_t>(~CmdEnterLoader)};
    for (uint32_t attempt = 0; attempt < kEnterAttempts && !inBootLoader && !Stopping(*this); ++attempt) {
        LinkWrite(kRegCommand, command, sizeof command, static_cast<uint32_t>(kEnterSettle.count()));
        Pause(firmwareTiming.enterPause);
        ReadIdentity();
    }
    // The listeners refresh: the window now shows the boot-loader version.
    SetDeviceOnline(1);
    return inBootLoader ? 1 : 0;
}

int CDeviceBase::LeaveBootLoader() {
    static constexpr uint8_t command[2] = {CmdLeaveLoader, static_cast<uint8_t>(~CmdLeaveLoader)};
    for (uint32_t attempt = 0; attempt < kLeaveAttempts && inBootLoader && !Stopping(*this); ++attempt) {
        LinkWrite(kRegCommand, command, sizeof command, static_cast<uint32_t>(kLeaveSettle.count()));
        Pause(firmwareTiming.leavePause);
        ReadIdentity();
    }
    SetDeviceOnline(1);
    // The image is complete by now: a controller that stays in its loader
    // does not make the write a failure.
    return 1;
}

int CDeviceBase::ReadLoaderTiming() {
    for (uint32_t attempt = 0; attempt < kInfoReadAttempts; ++attempt) {
        uint8_t timing[loader::kTimingLength] = {};
        if (LinkRead(loader::kRegTiming, timing, loader::kTimingLength)) {
            eraseWait = timing[0];
            blockWriteDelay = timing[1];
            return 1;
        }
    }
    return 0;
}

int CDeviceBase::ReadLoaderInfo() {
    for (uint32_t attempt = 0; attempt < kInfoReadAttempts; ++attempt) {
        uint8_t info[loader::kInfoLength] = {};
        if (!LinkRead(loader::kRegInfo, info, loader::kInfoLength)) continue;
        const bool paged = info[0] == loader::kInfoMarker && info[1] == loader::kInfoPaged;
        pagedLoader = paged ? 1 : 0;
        blocksPerPage = paged ? info[2] : 0;
        pageBlockSize = paged ? info[3] : 0;
        return 1;
    }
    return 0;
}

int CDeviceBase::EraseApplication() {
    bool started = false;
    for (uint32_t attempt = 0; attempt < kEraseKeyAttempts && !started && !Stopping(*this); ++attempt) {
        started = LinkWrite(loader::kRegErase, loader::kEraseKey.data(), loader::kEraseKey.size(),
                            static_cast<uint32_t>(kEraseKeySettle.count())) != 0;
        if (!started) Pause(firmwareTiming.retryPause);
    }
    if (!started) return 0;

    if (pagedLoader) {
        // The paged loader reports its erase status; 0 means done.
        for (uint32_t poll = 0; poll < kErasePolls && !Stopping(*this); ++poll) {
            uint8_t status = 0xFF;
            if (LinkRead(loader::kRegPage, &status, loader::kEraseStatusLength) && status == 0) return 1;
            Pause(firmwareTiming.erasePollPause);
        }
        return 0;
    }

    // The simple loader does not answer while it erases: wait the time it
    // announced; 255 means "longer", then probe until it answers again.
    Pause(eraseWait * firmwareTiming.eraseWaitUnit);
    if (Stopping(*this)) return 0;
    if (eraseWait != loader::kEraseWaitProbe) return 1;
    for (uint32_t poll = 0; poll < kErasePolls && !Stopping(*this); ++poll) {
        uint8_t probe[loader::kProbeLength] = {};
        if (LinkRead(kRegCommand, probe, loader::kProbeLength)) return 1;
        Pause(firmwareTiming.erasePollPause);
    }
    return 0;
}

int CDeviceBase::SetBlockNumber(uint16_t block) {
    const uint8_t number[2] = {static_cast<uint8_t>(block & 0xFF), static_cast<uint8_t>(block >> 8)};
    for (uint32_t attempt = 0; attempt < kBlockNumberAttempts && !Stopping(*this); ++attempt) {
        if (LinkWrite(loader::kRegBlockNumber, number, sizeof number,
                      static_cast<uint32_t>(kBlockNumberSettle.count())))
            return 1;
        Pause(firmwareTiming.retryPause);
    }
    return 0;
}

int CDeviceBase::WriteBlock(uint8_t reg, const uint8_t* block32, uint32_t delayAfterMs) {
    for (uint32_t attempt = 0; attempt < kBlockWriteAttempts && !Stopping(*this); ++attempt) {
        if (LinkWrite(reg, block32, loader::kBlockLength, 0)) {
            if (delayAfterMs) PreciseDelay(delayAfterMs);
            return 1;
        }
        Pause(firmwareTiming.retryPause);
    }
    return 0;
}
