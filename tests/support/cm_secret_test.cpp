// Wiping a secret leaves no byte of it in the string's buffer.
#include "support/cm_secret.h"

#include <gtest/gtest.h>

#include <string>

namespace {

template <typename String>
bool AllZero(const String& s) {
    // The buffer stays allocated after the wipe: all of its capacity is
    // readable through data().
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.capacity() * sizeof(s[0]); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

TEST(Secret, WipeClearsTheWholeBufferShortOrLong) {
    for (const size_t length : {size_t(6), size_t(15), size_t(40)}) {
        // A longer text before: its tail stays in the capacity past the end.
        std::string narrow(64, 'q');
        narrow.assign(length, 'p');
        std::u16string wide(length, u'p');
        const size_t narrowCapacity = narrow.capacity(), wideCapacity = wide.capacity();
        CMWipeString(narrow);
        CMWipeString(wide);
        EXPECT_TRUE(narrow.empty() && wide.empty()) << length;
        EXPECT_EQ(narrow.capacity(), narrowCapacity) << length;
        EXPECT_EQ(wide.capacity(), wideCapacity) << length;
        EXPECT_TRUE(AllZero(narrow)) << length;
        EXPECT_TRUE(AllZero(wide)) << length;
    }
}

}  // namespace
