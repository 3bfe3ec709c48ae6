// Growable byte buffer with a read position: builds and parses cloud
// messages and holds firmware images. Not safe for concurrent use.
#pragma once

#include <cstdint>

class CMBuffer {
public:
    CMBuffer() = default;
    ~CMBuffer() { Free(); }
    CMBuffer(const CMBuffer&) = delete;
    CMBuffer& operator=(const CMBuffer&) = delete;

    // Appends n bytes (grows to exactly length + n + 64 when needed). When
    // the memory cannot be had nothing is stored or counted and 0 is returned.
    // With bytes null the length grows without copying (the caller fills it).
    int Append(const void* bytes, uint32_t n);
    // Appends a NUL-terminated UTF-16 string with its terminator; an empty
    // string appends nothing.
    int AppendText(const char16_t* text);
    // Makes sure `total` bytes fit without a further allocation.
    int Reserve(uint32_t total);
    // Little-endian reads at the read position. With fewer than 2 or 4 bytes
    // left before `length` (or no block) they return 0, read nothing and
    // leave the read position unchanged.
    uint16_t ReadU16();
    uint32_t ReadU32();
    // data + readPos (null with no block); advances readPos by n, never past
    // length. The caller must not read past length.
    uint8_t* Take(uint32_t n);
    uint32_t Remaining() const { return length > static_cast<uint32_t>(readPos) ? length - readPos : 0; }
    void Free();
    // n == 0 leaves the buffer unchanged; otherwise the buffer becomes a copy.
    int Assign(const void* bytes, uint32_t n);

    int32_t readPos = 0;
    uint8_t* data = nullptr;
    uint32_t capacity = 0;
    uint32_t length = 0;
};
