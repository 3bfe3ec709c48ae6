/*
 * Keeps one heap block in which appends advance length and reads advance readPos, each on its own.
 * Growth goes through Reserve, whose realloc can move the block, so a pointer from Take holds only
 * until the next growth or Free.
 */
#include "support/cm_buffer.h"

#include <cstdlib>
#include <cstring>

int CMBuffer::Reserve(uint32_t total) {
    if (total <= capacity) return 1;
    void* grown = std::realloc(data, total);
    // A failed realloc leaves the old block intact, so data and capacity still match.
    if (!grown) return 0;
    data = static_cast<uint8_t*>(grown);
    capacity = total;
    return 1;
}

int CMBuffer::Append(const void* bytes, uint32_t n) {
    if (n > UINT32_MAX - 64 - length) return 0;  // would overflow the 32-bit length
    // The 64 spare bytes save reallocations: length 10 plus n 20 reserves 94.
    if (length + n > capacity && !Reserve(length + n + 64)) return 0;
    if (data && bytes && n) std::memcpy(data + length, bytes, n);
    length += n;
    return 1;
}

int CMBuffer::AppendText(const char16_t* text) {
    if (!text || text[0] == 0) return 1;
    uint32_t units = 0;
    while (text[units] != 0) ++units;
    // Counts the terminator, two bytes per unit: "AB" appends 6 bytes.
    return Append(text, (units + 1) * 2);
}

uint16_t CMBuffer::ReadU16() {
    if (!data || Remaining() < 2) return 0;
    const uint8_t* p = data + readPos;
    readPos += 2;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t CMBuffer::ReadU32() {
    if (!data || Remaining() < 4) return 0;
    const uint8_t* p = data + readPos;
    readPos += 4;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint8_t* CMBuffer::Take(uint32_t n) {
    if (!data) return nullptr;
    uint8_t* p = data + readPos;
    const uint32_t step = n < Remaining() ? n : Remaining();
    readPos += static_cast<int32_t>(step);
    return p;
}

void CMBuffer::Free() {
    std::free(data);
    data = nullptr;
    readPos = 0;
    capacity = 0;
    length = 0;
}

int CMBuffer::Assign(const void* bytes, uint32_t n) {
    if (n == 0) return 1;
    // The old block goes first, so bytes must not point into this buffer.
    Free();
    return Append(bytes, n);
}
