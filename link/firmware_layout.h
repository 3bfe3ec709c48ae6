// Register layout of the controllers' boot loaders, in one place for the
// programming sequence, the simulated controller and the tests.
//
// Two loader schemes answer on the same registers: the simple loader takes
// 32-byte blocks addressed by a 16-bit block number; the paged loader takes
// pages of up to 32 blocks announced by a header and reports which blocks of
// the page it still misses.
#pragma once

#include <array>
#include <cstdint>

namespace loader {

// Register numbers (register 0 is the command register).
constexpr uint8_t kRegTiming = 1;       // read 2: erase wait (10 ms units), block write delay (ms)
constexpr uint8_t kRegErase = 2;        // write 2: the erase key
constexpr uint8_t kRegBlockNumber = 3;  // write 2: block number, low byte first
constexpr uint8_t kRegBlockData = 4;    // write 32: data of the block set in register 3
constexpr uint8_t kRegInfo = 5;         // read 4: marker, scheme, blocks per page, block size
constexpr uint8_t kRegPage = 6;         // write 8 header; read 9 echo, 1 erase status, 5 page status
constexpr uint8_t kRegPageData = 7;     // write 32: block record

// The erase key of the supported boot loader. It is not a secret: the loader
// only erases its application area on this exact word so that a stray write
// to register 2 cannot wipe the firmware. Like every command of the bus it is
// a byte followed by its complement.
constexpr std::array<uint8_t, 2> kEraseKey = {0xE5, 0x1A};

// Loader information: 0xAB 0x01 marks the paged scheme; bytes 2 and 3 then
// give its geometry. Any other first two bytes mean the simple scheme.
constexpr uint32_t kInfoLength = 4;
constexpr uint8_t kInfoMarker = 0xAB;
constexpr uint8_t kInfoPaged = 0x01;

// Sizes of the transactions.
constexpr uint32_t kTimingLength = 2;
constexpr uint32_t kBlockLength = 32;  // simple block and paged block record
constexpr uint32_t kPageHeaderLength = 8;
constexpr uint32_t kPageEchoLength = 9;     // byte 0, then the header repeated
constexpr uint32_t kEraseStatusLength = 1;  // 0 = erase finished
constexpr uint32_t kPageStatusLength = 5;   // busy byte, then the missing-block mask
constexpr uint32_t kProbeLength = 4;        // read of register 0 after a timed erase

// Paged geometry the record and the mask can carry: a 32-bit mask, and a
// 32-byte record whose byte 0 is the block index.
constexpr uint32_t kMaxBlocksPerPage = 32;
constexpr uint32_t kMaxPageBlockSize = 30;  // data bytes after the index byte of a record

// The simple scheme addresses blocks with 16 bits: 65536 blocks, 2 MiB.
constexpr uint32_t kMaxSimpleBlocks = 65536;

// Erased flash reads 0xFF: the filler of every byte past the image.
constexpr uint8_t kFill = 0xFF;

// eraseWait value after which the loader is probed until it replies.
constexpr uint8_t kEraseWaitProbe = 255;

inline void PutU32(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t GetU32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) | (static_cast<uint32_t>(in[2]) << 16) |
           (static_cast<uint32_t>(in[3]) << 24);
}

// Page header: mask of the blocks the page carries (bit j = block j), then
// the byte offset of the page's first block in the image; both low byte first.
struct PageHeader {
    uint32_t mask = 0;
    uint32_t offset = 0;

    std::array<uint8_t, kPageHeaderLength> Encode() const {
        std::array<uint8_t, kPageHeaderLength> out{};
        PutU32(out.data(), mask);
        PutU32(out.data() + 4, offset);
        return out;
    }
    static PageHeader Decode(const uint8_t* in) { return {GetU32(in), GetU32(in + 4)}; }
};

// Mask with the n low bits set, n in 0..32.
constexpr uint32_t LowBits(uint32_t n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u; }

}  // namespace loader
