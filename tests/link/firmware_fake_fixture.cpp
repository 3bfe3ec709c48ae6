/*
 * Plays a controller that takes register reads and writes straight from the caller and answers
 * them out of memory. DirectRead and DirectWrite hold the one mutex for the whole transaction,
 * pass it to ReadLocked or WriteLocked, and log the outcome with its time. Register 0 handles
 * commands and works in both modes; other registers answer only in the boot loader, where the
 * configured scheme picks the handler branch. Data blocks need an accepted erase key first, and
 * paged records also need a page header. Injected faults are mostly countdowns used up as
 * transactions arrive.
 */
#include "link/firmware_fake_fixture.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint8_t kLoaderMark = 31;  // identity byte 4 bits 4..0 in the boot loader
constexpr uint8_t kLoaderVersion[2] = {4, 5};

// A command is its code followed by the complement. The cast matters because ~ promotes to int:
// for code 0x01 it gives 0xFFFFFFFE, which would never equal the byte 0xFE.
bool IsCommand(const uint8_t* data, uint32_t len, uint8_t code) {
    return len == 2 && data[0] == code && data[1] == static_cast<uint8_t>(~code);
}
}  // namespace

FakeLoaderController::FakeLoaderController(Config config) : config_(config), inLoader_(config.startInLoader) {}

// Puts a controller that fell off the bus back on it, so a test can retry after a failed write.
// Other progress survives: the loader mode, the flash, the counters, and the marks for having left
// or been swapped.
void FakeLoaderController::SetFaults(const Faults& faults) {
    std::lock_guard hold(mutex_);
    faults_ = faults;
    offBus_ = false;
}

FakeLoaderController::Counters FakeLoaderController::Count() const {
    std::lock_guard hold(mutex_);
    return counters_;
}

bool FakeLoaderController::InLoader() const {
    std::lock_guard hold(mutex_);
    return inLoader_;
}

std::vector<uint8_t> FakeLoaderController::Flash(size_t n) const {
    std::lock_guard hold(mutex_);
    // Bytes past the end of flash_ keep the fill value, so n may exceed what was stored.
    std::vector<uint8_t> out(n, loader::kFill);
    std::copy_n(flash_.begin(), std::min(n, flash_.size()), out.begin());
    return out;
}

std::vector<uint32_t> FakeLoaderController::BlockOrder() const {
    std::lock_guard hold(mutex_);
    return blockOrder_;
}

std::vector<loader::PageHeader> FakeLoaderController::Headers() const {
    std::lock_guard hold(mutex_);
    return headers_;
}

std::vector<std::array<uint8_t, 32>> FakeLoaderController::Records() const {
    std::lock_guard hold(mutex_);
    return records_;
}

std::vector<FakeLoaderController::Txn> FakeLoaderController::Transcript() const {
    std::lock_guard hold(mutex_);
    return transcript_;
}

std::vector<FakeLoaderController::Txn> FakeLoaderController::Of(bool write, uint8_t reg, int op, uint32_t len) const {
    std::vector<Txn> out;
    // Transcript() takes the lock and returns a copy. Of() must therefore not hold the mutex
    // itself, as std::mutex is not recursive.
    for (const Txn& t : Transcript()) {
        if (t.write != write || t.reg != reg) continue;
        if (write && op >= 0 && (t.bytes.empty() || t.bytes[0] != op)) continue;
        if (!write && len > 0 && t.length != len) continue;
        out.push_back(t);
    }
    return out;
}

std::vector<double> FakeLoaderController::GapsMs(bool write, uint8_t reg, int op, uint32_t len) const {
    const auto txns = Of(write, reg, op, len);
    std::vector<double> gaps;
    // Starting at 1 gives one gap fewer than there are matches, and an empty result for none or
    // one.
    for (size_t i = 1; i < txns.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(txns[i].at - txns[i - 1].at).count());
    return gaps;
}

// What the boot loaders need before their answer can be fetched: the
// restart commands, the erase key and the block number take a moment.
uint32_t FakeLoaderController::NeededSettleMs(uint8_t reg, const uint8_t* data, uint32_t len) {
    if (reg == kRegCommand && len == 2) {
        if (IsCommand(data, len, CmdEnterLoader)) return 5;
        if (IsCommand(data, len, CmdLeaveLoader)) return 20;
        if (IsCommand(data, len, CmdReadUid)) return 3;
        return 0;
    }
    if (reg == loader::kRegErase) return 5;
    if (reg == loader::kRegBlockNumber) return 2;
    return 0;
}

// Uses up one refusal from a fault budget held by reference: a budget of 4 refuses four calls and
// lets the fifth through. The caller must hold the mutex, since the budget lives in faults_.
bool FakeLoaderController::Refused(uint32_t& budget) {
    if (budget == 0) return false;
    --budget;
    return true;
}

// Forgets the transfer state in either direction, so blocks are refused until a new erase key is
// taken. The flash contents stay, as they must for a written image to survive the leave.
void FakeLoaderController::Restart(bool intoLoader) {
    inLoader_ = intoLoader;
    erased_ = false;
    blockNumber_ = 0;
    header_ = {};
    received_ = 0;
}

// The hardware version is spread over three bytes. For 0x123 and loader protocol 1, byte 2 is
// 0x04, byte 3 is 0x48, and the low two bits land at the top of byte 4. That byte is then 0xC1
// with application version 1, or 0xDF in the loader.
std::array<uint8_t, 10> FakeLoaderController::Identity() const {
    const uint16_t hw = config_.hardwareVersion;
    std::array<uint8_t, 10> id{};
    id[0] = 0;  // group
    id[1] = config_.deviceType;
    id[2] = static_cast<uint8_t>((config_.loaderProtocol << 2) | ((hw >> 10) & 0x03));
    id[3] = static_cast<uint8_t>(hw >> 2);
    const auto& app = config_.appVersion;
    id[4] = static_cast<uint8_t>(((hw & 0x03) << 6) | (inLoader_ ? kLoaderMark : app[0]));
    id[5] = inLoader_ ? kLoaderVersion[0] : app[1];
    id[6] = inLoader_ ? kLoaderVersion[1] : app[2];
    return id;
}

void FakeLoaderController::Store(size_t offset, const uint8_t* bytes, size_t n) {
    // Growing with the fill value makes any gap before offset read as erased.
    if (flash_.size() < offset + n) flash_.resize(offset + n, loader::kFill);
    std::memcpy(flash_.data() + offset, bytes, n);
}

int FakeLoaderController::DirectRead(uint8_t, uint8_t reg, uint8_t* buffer, uint32_t len) {
    std::lock_guard hold(mutex_);
    ++counters_.transactions;
    const int ok = ReadLocked(reg, buffer, len);
    // A failed read is logged with no bytes, because the buffer was not filled, but keeps the
    // requested length so that Of() can still match it.
    transcript_.push_back({false, reg, ok ? std::vector<uint8_t>(buffer, buffer + len) : std::vector<uint8_t>{}, len, 0,
                           ok != 0, std::chrono::steady_clock::now()});
    return ok;
}

int FakeLoaderController::ReadLocked(uint8_t reg, uint8_t* buffer, uint32_t len) {
    if (offBus_ || (faults_.silentAfterLeave && left_)) return 0;
    // Reads and writes share this countdown, so a swap silence of 3 swallows the next three
    // transactions of either kind.
    if (swapSilenceLeft_) {
        --swapSilenceLeft_;
        return 0;
    }
    if (reg == kRegCommand) {
        const uint8_t command = pendingCommand_;
        // Any register 0 read that gets this far consumes the command, even when its length does
        // not fit. An answer can be fetched once; the next read needs the command again.
        pendingCommand_ = 0;
        if (command == CmdIdentify && len == 10) {
            const auto id = Identity();
            std::memcpy(buffer, id.data(), len);
            return 1;
        }
        if (command == CmdReadUid && len == 12) {
            if (faults_.uidSilentAfterLeave && left_) return 0;
            // The swapped controller takes precedence over a swap on leave. With neither, the
            // twelve bytes run from 0xA0 to 0xAB.
            const uint8_t first = swapped_                           ? 0x30
                                  : faults_.swapUidOnLeave && left_ ? faults_.swapUidOnLeave
                                                                    : 0xA0;
            for (uint32_t i = 0; i < len; ++i) buffer[i] = static_cast<uint8_t>(first + i);
            return 1;
        }
        // With no matching command pending, a read of the probe length succeeds only in the
        // loader, which lets a caller find out when a long erase is over.
        if (inLoader_ && len == loader::kProbeLength) {
            if (probesSilentLeft_) {
                --probesSilentLeft_;
                return 0;
            }
            std::memset(buffer, 0, len);
            return 1;
        }
        return 0;
    }
    return inLoader_ ? ReadLoaderRegister(reg, buffer, len) : 0;
}

int FakeLoaderController::DirectWrite(uint8_t, uint8_t reg, const uint8_t* data, uint32_t len, uint32_t settleMs) {
    std::lock_guard hold(mutex_);
    ++counters_.transactions;
    const bool swapped = swapped_;  // the write that sets off the swap is the first one's
    const int ok = WriteLocked(reg, data, len, settleMs);
    // Identify and identifier commands are exempt because a caller must send them to find out who
    // is answering.
    if (ok && swapped && !IsCommand(data, len, CmdIdentify) && !IsCommand(data, len, CmdReadUid))
        ++counters_.takenAfterSwap;
    transcript_.push_back({true, reg, std::vector<uint8_t>(data, data + len), len, settleMs, ok != 0,
                           std::chrono::steady_clock::now()});
    return ok;
}

int FakeLoaderController::WriteLocked(uint8_t reg, const uint8_t* data, uint32_t len, uint32_t settleMs) {
    if (offBus_ || (faults_.silentAfterLeave && left_)) return 0;
    if (swapSilenceLeft_) {
        --swapSilenceLeft_;
        return 0;
    }
    // This check comes before any state changes, so a write refused here has no effect and uses up
    // no refusal budget.
    if (!config_.ignoreSettle && settleMs < NeededSettleMs(reg, data, len)) {
        ++counters_.settleRefusals;
        return 0;
    }
    if (reg == kRegCommand) {
        if (len == 2 && data[1] == static_cast<uint8_t>(~data[0])) pendingCommand_ = data[0];
        if (IsCommand(data, len, CmdEnterLoader)) {
            ++counters_.enterCommands;
            // The command is counted even when it has no effect. Repeating it inside the loader
            // does not restart, so an erase already done still stands.
            if (!faults_.neverEnter && !inLoader_) Restart(true);
        } else if (IsCommand(data, len, CmdLeaveLoader)) {
            ++counters_.leaveCommands;
            if (!faults_.neverLeave && inLoader_) {
                Restart(false);
                // This mark is never cleared, so the faults tied to leaving also apply if the
                // loader is entered again.
                left_ = true;
            }
        }
        return 1;
    }
    return inLoader_ ? WriteLoaderRegister(reg, data, len) : 0;
}

int FakeLoaderController::ReadLoaderRegister(uint8_t reg, uint8_t* buffer, uint32_t len) {
    const bool paged = config_.scheme == Scheme::Paged;
    if (reg == loader::kRegTiming && len == loader::kTimingLength && !paged) {
        if (Refused(faults_.refuseTimingReads)) return 0;
        buffer[0] = config_.eraseWait;
        buffer[1] = config_.blockWriteDelay;
        return 1;
    }
    if (reg == loader::kRegInfo && len == loader::kInfoLength) {
        if (Refused(faults_.refuseInfoReads)) return 0;
        std::array<uint8_t, 4> info = paged ? std::array<uint8_t, 4>{loader::kInfoMarker, loader::kInfoPaged,
                                                                     config_.blocksPerPage, config_.pageBlockSize}
                                            : std::array<uint8_t, 4>{0, 0, 0, 0};
        // Only the reported bytes change; the registers served still follow config_.scheme.
        if (config_.info) info = *config_.info;
        std::memcpy(buffer, info.data(), len);
        return 1;
    }
    // From here on the read length alone selects the answer: erase status, header echo or page
    // status.
    if (reg != loader::kRegPage || !paged) return 0;
    if (len == loader::kEraseStatusLength) {
        // Busy is decided before the countdown drops, so 20 busy polls mean the 21st read reports
        // done. Without an erase key it stays busy.
        const bool busy = faults_.neverFinishErase || eraseBusyLeft_ > 0 || !erased_;
        if (eraseBusyLeft_) --eraseBusyLeft_;
        buffer[0] = busy ? 1 : 0;
        return 1;
    }
    if (len == loader::kPageEchoLength) {
        const auto bytes = header_.Encode();
        buffer[0] = 0;
        std::memcpy(buffer + 1, bytes.data(), bytes.size());
        if (faults_.corruptEchoes) {
            --faults_.corruptEchoes;
            // Only the echo is damaged; header_ keeps the right value, so a repeated header can
            // still echo correctly.
            buffer[5] ^= 0x40;
        }
        return 1;
    }
    if (len == loader::kPageStatusLength) {
        ++counters_.statusReads;
        if (Refused(faults_.refuseStatusReads)) return 0;
        const bool busy = faults_.alwaysBusy || busyLeft_ > 0;
        if (busyLeft_) --busyLeft_;
        // With mask 0xF and blocks 1 and 3 received (0xA), the missing mask is 0x5. It becomes 0
        // once blocks 0 and 2 arrive.
        uint32_t missing = header_.mask & ~received_;
        // The extra bits wait for the first status that is not busy, because a busy status reports
        // an empty mask and would hide them.
        if (!busy && faults_.reportOutsideMask) {
            missing |= faults_.reportOutsideMask;
            faults_.reportOutsideMask = 0;
        }
        buffer[0] = busy ? 1 : 0;
        loader::PutU32(buffer + 1, busy ? 0 : missing);
        return 1;
    }
    return 0;
}

int FakeLoaderController::WriteLoaderRegister(uint8_t reg, const uint8_t* data, uint32_t len) {
    const bool paged = config_.scheme == Scheme::Paged;
    if (reg == loader::kRegErase && len == 2) {
        if (faults_.refuseEraseKey) {
            --faults_.refuseEraseKey;
            return 0;
        }
        if (std::memcmp(data, loader::kEraseKey.data(), 2) != 0) return 0;
        ++counters_.eraseKeys;
        ++counters_.erases;
        // The erase takes effect at once; the busy polls and silent probes set below only delay
        // its report.
        flash_.clear();
        erased_ = true;
        eraseBusyLeft_ = config_.eraseBusyPolls;
        probesSilentLeft_ = faults_.silentProbes;
        return 1;
    }
    const bool blockWrite = (reg == loader::kRegBlockData && !paged) || (reg == loader::kRegPageData && paged);
    if (blockWrite && len == loader::kBlockLength) {
        if (!erased_) return 0;
        if (faults_.refuseBlockWrites) {
            --faults_.refuseBlockWrites;
            return 0;
        }
        ++counters_.blockWrites;
        // The block that reaches the limit is still processed below; the failures begin with the
        // next transaction.
        if (faults_.offBusAfterBlocks && counters_.blockWrites >= faults_.offBusAfterBlocks) offBus_ = true;
        // Equality makes the swap fire once, so later blocks do not start the silence again.
        if (faults_.swapAfterBlocks && counters_.blockWrites == faults_.swapAfterBlocks) {
            swapped_ = true;
            swapSilenceLeft_ = faults_.swapSilence;
        }
        if (!paged) {
            // The block number does not advance by itself: number 3 stores at offset 96, and
            // another block without a new number would overwrite it.
            Store(size_t{blockNumber_} * loader::kBlockLength, data, loader::kBlockLength);
            blockOrder_.push_back(blockNumber_);
            return 1;
        }
        const uint32_t j = data[0];
        // The range test must come first, since shifting a 32-bit value by 32 or more is
        // undefined.
        if (j >= 32 || !(header_.mask & (1u << j))) {
            ++counters_.outsidePageRecords;
            return 0;
        }
        std::array<uint8_t, 32> record{};
        std::memcpy(record.data(), data, record.size());
        records_.push_back(record);
        const uint32_t bit = 1u << j;
        // With dropBlocksOnce 0x5, blocks 0 and 2 are lost on first arrival and marked in
        // dropped_, then stored when resent. Lost records are still in records_, but stay out of
        // received_, so the status reports them missing.
        const bool lose = (faults_.dropBlocksOnce & bit) && (faults_.dropBlocksAlways || !(dropped_ & bit));
        if (lose) {
            dropped_ |= bit;
            return 1;  // taken on the bus, lost on the way to flash
        }
        // The first byte is the index, so the data starts one later. A page at offset 120 with
        // 30-byte blocks puts block 2 at 180.
        Store(size_t{header_.offset} + size_t{j} * config_.pageBlockSize, data + 1, config_.pageBlockSize);
        received_ |= bit;
        return 1;
    }
    if (reg == loader::kRegBlockNumber && len == 2 && !paged) {
        if (Refused(faults_.refuseBlockNumbers)) return 0;
        // Low byte first: 0x00, 0x01 selects block 256, and the highest number is 65535.
        blockNumber_ = static_cast<uint32_t>(data[0] | (data[1] << 8));
        return 1;
    }
    if (reg == loader::kRegPage && len == loader::kPageHeaderLength && paged) {
        header_ = loader::PageHeader::Decode(data);
        headers_.push_back(header_);
        // Every header starts its page afresh, even a repeated one: blocks already received count
        // as missing again, and the drop and busy faults are rearmed.
        received_ = 0;
        dropped_ = 0;
        busyLeft_ = faults_.busyStatusReads;
        return 1;
    }
    return 0;
}
