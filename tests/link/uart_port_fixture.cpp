/*
 * Simulates a serial line in memory: bytes the link writes are deframed, parsed as requests and
 * answered from a register map, and the answers queue up for the port's reads. One scripted mode
 * is used up per parsed request, so a test chooses which reply goes missing or arrives damaged.
 * The port object keeps no data of its own; it works on the device, whose queues, registers and
 * counters sit under one mutex, while the open and configure switches are atomics.
 */
#include "tests/link/uart_port_fixture.h"

#include <chrono>

#include "support/cm_thread.h"
#include "support/cm_wait.h"

class FakeUartPort final : public CUartPort {
public:
    explicit FakeUartPort(std::shared_ptr<FakeUartDevice> device) : d_(std::move(device)) {}
    ~FakeUartPort() override {
        std::lock_guard lock(d_->m_);
        ++d_->closes_;
    }

    bool Configure(std::string* error) override {
        if (!d_->configureFails) return true;
        if (error) *error = "configure refused";
        return false;
    }

    int WaitReadable(int timeoutMs) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The callback locks m_ itself, so the waker is made before the lock below and, destroyed
        // in reverse order, goes after it is released. Locking before the notify keeps a stop from
        // slipping in between the predicate check and the sleep.
        const CMStopWaker wake([this] {
            std::lock_guard hold(d_->m_);
            d_->cv_.notify_all();
        });
        std::unique_lock lock(d_->m_);
        const bool ready = d_->cv_.wait_until(lock, deadline, [&] {
            return CMStopRequested() || d_->unplugged_ || !d_->inbound_.empty();
        });
        // A stop wins over waiting bytes. An unplugged device counts as ready, so the caller goes
        // on to Read and gets its -1.
        if (CMStopRequested()) return CMWaitStopped;
        return ready ? CMWaitReady : CMWaitTimeout;
    }

    // Does not block: an empty queue gives 0 and a lost port -1, even with bytes still queued.
    int Read(uint8_t* buffer, size_t max) override {
        std::lock_guard lock(d_->m_);
        if (d_->unplugged_) return -1;
        size_t n = 0;
        while (n < max && !d_->inbound_.empty()) {
            buffer[n++] = d_->inbound_.front();
            d_->inbound_.pop_front();
        }
        // The second piece of a split reply arrives after the first was read.
        if (d_->inbound_.empty() && !d_->later_.empty()) {
            // The count returned leaves this piece out; it takes another Read to fetch it.
            for (uint8_t b : d_->later_.front()) d_->inbound_.push_back(b);
            d_->later_.pop_front();
            d_->cv_.notify_all();
        }
        return static_cast<int>(n);
    }

    bool Purge() override {
        std::lock_guard lock(d_->m_);
        d_->inbound_.clear();
        // Without this, the second half of an abandoned split reply would surface after a later
        // read.
        d_->later_.clear();
        return !d_->unplugged_;
    }

    bool Write(const uint8_t* bytes, size_t n) override { return d_->OnWrite(bytes, n); }

    bool Flush() override { return true; }

private:
    std::shared_ptr<FakeUartDevice> d_;
};

void FakeUartDevice::Script(std::vector<FakeUartReply> replies) {
    std::lock_guard lock(m_);
    script_.assign(replies.begin(), replies.end());
}

std::vector<uint8_t> FakeUartDevice::Register(uint8_t reg) {
    std::lock_guard lock(m_);
    // A register not yet set or written comes back as an empty vector; padding to a length happens
    // only in Answer.
    return registers_[reg];
}

void FakeUartDevice::SetRegister(uint8_t reg, std::vector<uint8_t> bytes) {
    std::lock_guard lock(m_);
    registers_[reg] = std::move(bytes);
}

void FakeUartDevice::Inject(const std::vector<uint8_t>& wire) {
    std::lock_guard lock(m_);
    inbound_.insert(inbound_.end(), wire.begin(), wire.end());
    cv_.notify_all();
}

void FakeUartDevice::Unplug() {
    std::lock_guard lock(m_);
    unplugged_ = true;
    cv_.notify_all();
}

UartPortOpener FakeUartDevice::Opener() {
    // The link may outlive the test's reference; the ports share the device.
    std::shared_ptr<FakeUartDevice> self(this, [](FakeUartDevice*) {});
    // The empty deleter means self does not own the device, so the device object must outlive this
    // opener and its ports.
    return [self](const std::string& path, UartOpenStatus* status, std::string*) -> std::unique_ptr<CUartPort> {
        std::lock_guard lock(self->m_);
        // Recorded before the result is checked, so refused attempts are listed too, while opens_
        // counts only successes.
        self->openedPaths_.push_back(path);
        *status = self->openResult.load();
        if (*status != UartOpenStatus::Opened) return nullptr;
        ++self->opens_;
        // A successful open plugs the device back in after Unplug.
        self->unplugged_ = false;
        return std::make_unique<FakeUartPort>(self);
    };
}

int FakeUartDevice::opens() {
    std::lock_guard lock(m_);
    return opens_;
}
int FakeUartDevice::closes() {
    std::lock_guard lock(m_);
    return closes_;
}
int FakeUartDevice::requests() {
    std::lock_guard lock(m_);
    return requests_;
}
std::vector<std::vector<uint8_t>> FakeUartDevice::writes() {
    std::lock_guard lock(m_);
    return writes_;
}
std::vector<std::string> FakeUartDevice::openedPaths() {
    std::lock_guard lock(m_);
    return openedPaths_;
}

// Holds m_ through Answer and Deliver, which therefore must not lock it again.
bool FakeUartDevice::OnWrite(const uint8_t* bytes, size_t n) {
    std::lock_guard lock(m_);
    if (unplugged_) return false;
    writes_.emplace_back(bytes, bytes + n);
    for (size_t i = 0; i < n; ++i) {
        // The deframer keeps its state between calls, so a request may span several writes, and
        // one write may carry several requests.
        if (!deframer_.Feed(bytes[i])) continue;
        uart::Request r;
        if (!uart::ParseRequest(deframer_.Frame(), deframer_.FrameLength(), &r)) continue;
        ++requests_;
        Answer(r);
    }
    return true;
}

void FakeUartDevice::Answer(const uart::Request& r) {
    // The entry is used up even where the mode changes nothing, such as BadCheck on a write
    // request.
    const FakeUartReply mode = script_.empty() ? FakeUartReply::Normal : script_.front();
    if (!script_.empty()) script_.pop_front();
    // Returns before the register update, so a silently dropped write is not stored either.
    if (mode == FakeUartReply::Silent) return;

    // The cast wraps the sequence: 255 becomes 0.
    const uint8_t sequence = mode == FakeUartReply::WrongSequence ? static_cast<uint8_t>(r.sequence + 1) : r.sequence;
    uint8_t frame[uart::kMaxReplyLength];
    size_t n;
    if (r.write) {
        registers_[r.reg].assign(r.data, r.data + r.len);
        n = uart::BuildWriteReply(sequence, frame);
    } else {
        std::vector<uint8_t> value = registers_[r.reg];
        // Cuts or zero-pads a copy, leaving the register as it was: 2 stored bytes read with
        // length 4 give those 2 and two zeros.
        value.resize(r.len);
        n = uart::BuildReadReply(sequence, value.data(), r.len, frame);
        // Done before stuffing, so the frame is still well formed on the wire.
        if (mode == FakeUartReply::BadCheck) frame[n - 1] ^= 0x01;
    }
    std::vector<uint8_t> wire = uart::StuffFrame(frame, n);
    if (mode == FakeUartReply::Noisy) {
        wire.insert(wire.begin(), {0x11, 0x38, 0x7D, 0x41});
        wire.insert(wire.end(), {0x38, 0x22});
    }
    if (mode == FakeUartReply::Split) {
        // A 9-byte wire gives 4 bytes now and 5 held in later_ until Read empties the queue.
        const size_t half = wire.size() / 2;
        later_.emplace_back(wire.begin() + static_cast<long>(half), wire.end());
        wire.resize(half);
    }
    Deliver(std::move(wire));
}

void FakeUartDevice::Deliver(std::vector<uint8_t> bytes) {
    inbound_.insert(inbound_.end(), bytes.begin(), bytes.end());
    cv_.notify_all();
}
