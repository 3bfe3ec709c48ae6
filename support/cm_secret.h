// Wiping secrets (the cloud password) out of memory once they are no
// longer needed, so that a core file or a swapped-out page holds no copy.
#pragma once

#include <cstddef>

// Overwrites n bytes with zeros in a way the compiler may not drop as a
// store to memory about to be freed.
void CMWipe(void* bytes, size_t n);

// Overwrites a string's whole buffer, the unused capacity and a buffer kept
// inside the object for short texts included, and leaves it empty. Works
// for std::string, std::u16string and std::wstring.
template <typename String>
void CMWipeString(String& s) {
    // Every byte of the capacity becomes part of the text first, so that
    // the wipe touches only valid characters.
    s.resize(s.capacity());
    CMWipe(s.data(), s.size() * sizeof(s[0]));
    s.clear();
}
