#include "support/cm_secret.h"

void CMWipe(void* bytes, size_t n) {
    // A volatile store is one the compiler must make, even into memory it
    // knows will be freed right after.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
    for (size_t i = 0; i < n; ++i) p[i] = 0;
}
