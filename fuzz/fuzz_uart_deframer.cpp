// The serial link's receiver on arbitrary line bytes: the deframer must
// never hand out a frame outside its bounds, every frame it hands out must
// survive stuffing and deframing again unchanged, and the request and reply
// checks must read only inside the frame (it sits in a block of exactly its
// length, so the sanitizer sees any byte beyond it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/uart_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uart::Deframer d;
    for (size_t i = 0; i < size; ++i) {
        if (!d.Feed(data[i])) continue;
        const size_t n = d.FrameLength();
        if (n < uart::kMinFrameLength || n > uart::kMaxFrameLength) std::abort();
        const std::vector<uint8_t> copy(d.Frame(), d.Frame() + n);
        const uint8_t* frame = copy.data();

        uart::Request request;
        (void)uart::ParseRequest(frame, n, &request);
        uint8_t out[uart::kMaxTransfer];
        const uint8_t sequence = frame[uart::kRepSequence];
        // The length a caller would have asked for, when the frame has one.
        const uint8_t lengthByte = n > uart::kRepLength ? frame[uart::kRepLength] : 0;
        const uint32_t len = lengthByte > 0 ? lengthByte - 1u : 0u;
        (void)uart::ReadReplyOk(frame, n, sequence, len, out);
        (void)uart::WriteReplyOk(frame, n, sequence);

        // What was cut out comes back whole through the sender's stuffing.
        uart::Deframer again;
        size_t frames = 0;
        for (uint8_t b : uart::StuffFrame(frame, n)) {
            if (!again.Feed(b)) continue;
            ++frames;
            if (again.FrameLength() != n || std::memcmp(again.Frame(), frame, n) != 0) std::abort();
        }
        if (frames != 1) std::abort();
    }
    return 0;
}
