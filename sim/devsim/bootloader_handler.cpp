/*
 * Plays a controller's boot loader for a simulator, in a simple form that takes numbered blocks
 * and a paged form that takes a header and then the records its mask names. A command enters the
 * loader, an erase opens flash_ for writing, blocks fill it, and the leave command saves it and
 * starts the application. Waiting is modelled by deadlines compared with the clock at each access,
 * so a busy time ends without further action here. The configured faults bend single steps, and
 * several count down as they are used.
 */
#include "sim/devsim/bootloader_handler.h"

#include "sim/devsim/version_stamp.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace devsim {

namespace {

using std::chrono::milliseconds;

// A simple loader that announces "long" (255) really takes this long.
constexpr uint32_t kLongEraseMs = 3000;
// The paged loader's erase, reported through its erase status.
constexpr uint32_t kPagedEraseMs = 300;

}  // namespace

BootLoaderHandler::BootLoaderHandler(BootLoaderConfig config, BootLoaderFaults faults)
    : config_(std::move(config)), faults_(faults) {}

// Forgets the block number and the page in progress, but not flash_, erased_ or the counts behind
// the faults, which run on across transfers.
void BootLoaderHandler::ResetTransfer() {
    blockNumber_ = 0;
    headerValid_ = false;
    header_ = {};
    received_ = 0;
    lost_ = 0;
    pageBusyUntil_ = {};
}

bool BootLoaderHandler::OffBus(Clock::time_point now) { return now < offBusUntil_; }

bool BootLoaderHandler::SaveFlash(std::string* error) const {
    // Having nothing to save counts as success; once replaced_ is set, the file written for the
    // first controller must stay.
    if (config_.flashOut.empty() || replaced_) return true;
    const std::string temp = config_.flashOut + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        *error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    const bool written = flash_.empty() || std::fwrite(flash_.data(), 1, flash_.size(), f) == flash_.size();
    const bool closed = std::fclose(f) == 0;
    // Rename so that a reader never sees half a file.
    if (!written || !closed || std::rename(temp.c_str(), config_.flashOut.c_str()) != 0) {
        *error = "cannot write " + config_.flashOut + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

Answer BootLoaderHandler::OnCommand(SimController& device, uint8_t code) {
    const auto now = Clock::now();
    if (OffBus(now)) return Answer::kSilent;
    DeviceState& state = device.State();
    if (state.inBootLoader && !Paged() && Erasing(now)) return Answer::kSilent;
    const milliseconds quiet(config_.restartMs);
    if (code == kCmdEnterLoader) {
        // Entering again while already in the loader is answered but changes nothing, so a
        // transfer under way survives.
        if (!state.inBootLoader) {
            ResetTransfer();
            erased_ = false;
            device.Restart(true, quiet);
        }
        return Answer::kReply;
    }
    if (code == kCmdLeaveLoader && state.inBootLoader) {
        std::string error;
        if (!SaveFlash(&error)) std::fprintf(stderr, "tarvel-devsim: %s\n", error.c_str());
        if (!faults_.neverLeave) {
            StartApplication(device);
            ResetTransfer();
            device.Restart(false, quiet);
        }
        return Answer::kReply;
    }
    return Answer::kPass;
}

// The application starts: after a write it is the new one, which reports
// the version of the image (or the one the options give). A loader left
// without a write starts the old application unchanged.
void BootLoaderHandler::StartApplication(SimController& device) {
    // erased_ is cleared on entry and set by the erase itself, so an erase with no block after it
    // counts as a write too.
    if (!erased_) return;
    DeviceState& state = device.State();
    if (faults_.swapOnStart) {
        state.uid = *faults_.swapOnStart;
        faults_.swapOnStart.reset();
        device.HandlerNote("another controller answers (fault: swapped when its new application starts)");
        return;
    }
    uint8_t version[3];
    if (faults_.keepVersion) return;
    // A stamp found in the image wins over newVersion; with neither, the old version stays.
    if (FindVersionStamp(flash_.data(), flash_.size(), version)) {
        state.SetApp({version[0], version[1], version[2]});
    } else if (config_.newVersion) {
        state.SetApp(*config_.newVersion);
    }
}

Answer BootLoaderHandler::OnWrite(SimController& device, uint8_t reg, std::span<const uint8_t> data) {
    const auto now = Clock::now();
    if (OffBus(now)) return Answer::kSilent;
    if (!device.State().inBootLoader) return Answer::kPass;  // the application's registers
    if (reg == kCommandRegister) return Answer::kPass;
    if (Erasing(now)) return Answer::kSilent;
    switch (reg) {
        case loader::kRegErase:
            // Erase compares the key without looking at its length, so the length is settled here.
            return data.size() == loader::kEraseKey.size() ? Erase(device, data) : Answer::kSilent;
        case loader::kRegBlockNumber:
            if (Paged() || data.size() != 2) return Answer::kSilent;
            // Low byte first: 0x34 0x12 gives block 0x1234. A block write does not advance the
            // number, so the next block needs its own number first.
            blockNumber_ = static_cast<uint32_t>(data[0] | (data[1] << 8));
            return Answer::kReply;
        case loader::kRegBlockData:
            return !Paged() && data.size() == loader::kBlockLength ? SimpleBlock(device, data) : Answer::kSilent;
        case loader::kRegPage:
            return Paged() && data.size() == loader::kPageHeaderLength ? PageHeader(device, data) : Answer::kSilent;
        case loader::kRegPageData:
            return Paged() && data.size() == loader::kBlockLength ? PageRecord(device, data) : Answer::kSilent;
        default:
            return Answer::kSilent;
    }
}

Answer BootLoaderHandler::OnRead(SimController& device, uint8_t reg, std::span<uint8_t> out) {
    const auto now = Clock::now();
    if (OffBus(now)) return Answer::kSilent;
    if (!device.State().inBootLoader) return Answer::kPass;
    if (reg == kCommandRegister) {
        // The simple loader does not answer while it erases; after that a
        // 4-byte read of register 0 is the tool's probe that it is back.
        if (!Paged() && Erasing(now)) return Answer::kSilent;
        if (out.size() != loader::kProbeLength) return Answer::kPass;
        std::fill(out.begin(), out.end(), 0);
        return Answer::kReply;
    }
    if (!Paged() && Erasing(now)) return Answer::kSilent;
    switch (reg) {
        case loader::kRegTiming:
            if (Paged() || out.size() != loader::kTimingLength) return Answer::kSilent;
            out[0] = config_.eraseWait;
            out[1] = config_.blockWriteDelay;
            return Answer::kReply;
        case loader::kRegInfo: {
            if (out.size() != loader::kInfoLength) return Answer::kSilent;
            std::array<uint8_t, 4> info{};
            if (Paged()) info = {loader::kInfoMarker, loader::kInfoPaged, config_.blocksPerPage, config_.pageBlockSize};
            if (config_.info) info = *config_.info;
            std::copy(info.begin(), info.end(), out.begin());
            return Answer::kReply;
        }
        case loader::kRegPage:
            return Paged() ? ReadPage(out, now) : Answer::kSilent;
        default:
            return Answer::kSilent;
    }
}

Answer BootLoaderHandler::Erase(SimController&, std::span<const uint8_t> key) {
    if (faults_.refuseEraseKey) {
        --faults_.refuseEraseKey;
        return Answer::kSilent;
    }
    if (!std::equal(key.begin(), key.end(), loader::kEraseKey.begin())) return Answer::kSilent;
    // A configured eraseMs wins. Otherwise a paged loader takes 300 ms and a simple one ten times
    // its eraseWait, so 20 gives 200 ms, except that kEraseWaitProbe gives 3000 ms.
    const uint32_t ms = config_.eraseMs.value_or(
        Paged() ? kPagedEraseMs
                : (config_.eraseWait == loader::kEraseWaitProbe ? kLongEraseMs : config_.eraseWait * 10u));
    flash_.clear();
    erased_ = true;
    ResetTransfer();
    eraseDoneAt_ = Clock::now() + milliseconds(ms);
    return Answer::kReply;
}

bool BootLoaderHandler::Store(SimController&, uint64_t offset, const uint8_t* bytes, uint32_t n) {
    if (offset + n > config_.flashSize) return false;
    // Blocks may come in any order: 128 bytes at offset 256 of an empty flash_ make it 384 long,
    // the first 256 being kFill.
    if (flash_.size() < offset + n) flash_.resize(offset + n, loader::kFill);
    std::memcpy(flash_.data() + offset, bytes, n);
    return true;
}

// Counts a block write the loader takes; false when the refuse fault eats it.
bool BootLoaderHandler::CountBlockWrite(SimController& device) {
    if (faults_.refuseBlocks) {
        --faults_.refuseBlocks;
        return false;
    }
    // Blocks that are then lost or fall outside the flash count too, but refused ones do not.
    ++blockWrites_;
    // Equality makes this happen once, and 0 turns it off. With 3, the third block can still be
    // stored and answered before the silence of offBusMs.
    if (faults_.offBusAfterBlocks && blockWrites_ == faults_.offBusAfterBlocks)
        offBusUntil_ = Clock::now() + milliseconds(faults_.offBusMs);
    if (faults_.swapAfterBlocks && blockWrites_ == faults_.swapAfterBlocks) device.ReplaceByAnother(true);
    return true;
}

void BootLoaderHandler::OnReplaced(SimController&) {
    // The first controller's flash as it was when it left.
    std::string error;
    // Must run before replaced_ is set, since SaveFlash then returns without writing.
    if (!SaveFlash(&error)) std::fprintf(stderr, "tarvel-devsim: %s\n", error.c_str());
    replaced_ = true;
}

Answer BootLoaderHandler::SimpleBlock(SimController& device, std::span<const uint8_t> data) {
    if (!erased_) return Answer::kSilent;
    if (!CountBlockWrite(device)) return Answer::kSilent;
    const uint64_t offset = uint64_t{blockNumber_} * loader::kBlockLength;
    return Store(device, offset, data.data(), loader::kBlockLength) ? Answer::kReply : Answer::kSilent;
}

Answer BootLoaderHandler::PageHeader(SimController&, std::span<const uint8_t> data) {
    if (!erased_) return Answer::kSilent;
    const auto header = loader::PageHeader::Decode(data.data());
    const uint32_t perPage = std::min<uint32_t>(config_.blocksPerPage, loader::kMaxBlocksPerPage);
    // An empty mask is refused because a page completes only when a record arrives, and no record
    // would fit it.
    if (header.mask == 0 || (header.mask & ~loader::LowBits(perPage))) return Answer::kSilent;
    header_ = header;
    headerValid_ = true;
    received_ = 0;
    lost_ = 0;
    pageBusyUntil_ = {};
    return Answer::kReply;
}

Answer BootLoaderHandler::PageRecord(SimController& device, std::span<const uint8_t> data) {
    const uint32_t j = data[0];
    // The range test must precede the shift: j is a byte, up to 255, and shifting a 32-bit value
    // by 32 or more is undefined.
    if (!headerValid_ || j >= loader::kMaxBlocksPerPage || !(header_.mask & (1u << j))) return Answer::kSilent;
    if (!CountBlockWrite(device)) return Answer::kSilent;
    const uint32_t bit = 1u << j;
    // A budget of 0 means no limit; losses_ counts across pages, so a budget of 2 loses two
    // records in all.
    const bool budgetLeft = faults_.missingBudget == 0 || losses_ < faults_.missingBudget;
    // Without missingAlways a block is lost once per header: for block 2 the first record sets
    // lost_ to 4, and the resend is stored.
    if ((faults_.missingBlocks & bit) && (faults_.missingAlways || !(lost_ & bit)) && budgetLeft) {
        lost_ |= bit;
        ++losses_;
        return Answer::kReply;  // acknowledged on the bus, lost before the flash
    }
    // The stride is pageBlockSize, not the record's length: offset 0x1000, size 64 and j 3 give
    // 0x10C0.
    const uint64_t offset = uint64_t{header_.offset} + uint64_t{j} * config_.pageBlockSize;
    if (!Store(device, offset, data.data() + 1, config_.pageBlockSize)) return Answer::kSilent;
    received_ |= bit;
    // Programming starts once the whole mask is in; repeating a record of a complete page starts
    // its time over.
    if (received_ == header_.mask) {
        const auto now = Clock::now();
        pageBusyUntil_ = now + milliseconds(config_.pageProgramMs);
        if (!firstPageDone_) {
            firstPageDone_ = true;
            stuckUntil_ = now + milliseconds(faults_.stayBusyMs);
        }
        // The later end counts: with 20 ms to program and stayBusyMs 500, the first page is busy
        // for 500 ms.
        pageBusyUntil_ = std::max(pageBusyUntil_, stuckUntil_);
    }
    return Answer::kReply;
}

Answer BootLoaderHandler::ReadPage(std::span<uint8_t> out, Clock::time_point now) {
    switch (out.size()) {
        case loader::kEraseStatusLength:
            // 1 means that an erase is running or that none was made since entering the loader.
            out[0] = erased_ && !Erasing(now) ? 0 : 1;
            return Answer::kReply;
        case loader::kPageEchoLength: {
            if (Erasing(now)) return Answer::kSilent;
            const auto bytes = header_.Encode();
            out[0] = 0;
            std::copy(bytes.begin(), bytes.end(), out.begin() + 1);
            if (faults_.corruptEcho) {
                // Only the reply is damaged, not header_, so a read after the count runs out
                // echoes the header unchanged.
                --faults_.corruptEcho;
                out[5] ^= 0x5A;
            }
            return Answer::kReply;
        }
        case loader::kPageStatusLength: {
            if (Erasing(now) || !headerValid_) return Answer::kSilent;
            const bool busy = faults_.stayBusy || now < pageBusyUntil_;
            out[0] = busy ? 1 : 0;
            // The blocks still missing, given only when not busy: mask 0x0F with 0x0B received
            // gives 0x04.
            loader::PutU32(out.data() + 1, busy ? 0 : header_.mask & ~received_);
            return Answer::kReply;
        }
        default:
            return Answer::kSilent;
    }
}

}  // namespace devsim
