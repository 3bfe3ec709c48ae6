#include "sim/devsim/resource_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace devsim {

ResourceOptions& SharedResourceOptions() {
    static ResourceOptions options;
    return options;
}

bool ResourceStore::Write(uint32_t offset, const uint8_t* bytes, uint32_t n) {
    // Subtracting instead of adding keeps the check right where offset + n would wrap around 32
    // bits.
    if (offset > capacity_ || n > capacity_ - offset) return false;
    // A gap is filled as erased flash: 32 bytes at offset 64 of an empty store give 96 bytes, the
    // first 64 of them 0xFF.
    if (bytes_.size() < offset + n) bytes_.resize(offset + n, 0xFF);
    std::memcpy(bytes_.data() + offset, bytes, n);
    return true;
}

void ResourceStore::Erase(uint32_t offset, uint32_t n) {
    // Bytes past the end already read as 0xFF, so erasing never grows the vector.
    if (offset >= bytes_.size()) return;
    const uint32_t end = std::min<uint32_t>(static_cast<uint32_t>(bytes_.size()), offset + n);
    std::fill(bytes_.begin() + offset, bytes_.begin() + end, 0xFF);
}

void ResourceStore::Read(uint32_t offset, uint8_t* out, uint32_t n) const {
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t at = static_cast<uint64_t>(offset) + i;
        out[i] = at < bytes_.size() ? bytes_[at] : 0xFF;
    }
}

bool ResourceStore::Save(const std::string& path, std::string* error) const {
    if (path.empty()) return true;
    const std::string temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        *error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    const bool written = bytes_.empty() || std::fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
    // Closed even after a failed write; buffered data may fail only here.
    const bool closed = std::fclose(f) == 0;
    // Renamed into place so that a reader never sees half a file.
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool ResourceFaultState::RefuseBlock() {
    if (faults_.refuseBlocks == 0) return false;
    --faults_.refuseBlocks;
    return true;
}

ResourceFaultState::AfterBlock ResourceFaultState::BlockStored() {
    ++stored_;
    if (faults_.offBusAfterBlocks != 0 && stored_ == faults_.offBusAfterBlocks) {
        offBusUntil_ = Clock::now() + std::chrono::milliseconds(faults_.offBusMs);
    }
    if (faults_.swapAfterBlocks != 0 && stored_ == faults_.swapAfterBlocks) return AfterBlock::Swap;
    if (faults_.restartAfterBlocks != 0 && stored_ == faults_.restartAfterBlocks) return AfterBlock::Restart;
    return AfterBlock::Nothing;
}

bool ResourceFaultState::OffBus() const { return Clock::now() < offBusUntil_; }

bool ResourceFaultState::CorruptReadBack() {
    if (faults_.corruptReadBacks == 0) return false;
    --faults_.corruptReadBacks;
    return true;
}

}  // namespace devsim
