// An in-process serial port for the serial link's tests, with the far end
// played by a small register model. Failure modes are named and every
// request is counted, so tests can assert retries and refusals.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/uart_frame.h"
#include "link/uart_port.h"

// How the far end answers the next requests.
enum class FakeUartReply {
    Normal,         // a correct reply
    Silent,         // no reply at all
    WrongSequence,  // a reply with another sequence byte
    BadCheck,       // a read reply whose check byte does not match
    Split,          // a correct reply, delivered in two pieces
    Noisy,          // a correct reply with line noise around it
};

class FakeUartDevice {
public:
    // What the opener does.
    std::atomic<UartOpenStatus> openResult{UartOpenStatus::Opened};
    std::atomic<bool> configureFails{false};

    // Replies for the next requests, in order; Normal once these are used.
    void Script(std::vector<FakeUartReply> replies);
    // Register contents the far end reads back (what was written, or zeros).
    std::vector<uint8_t> Register(uint8_t reg);
    void SetRegister(uint8_t reg, std::vector<uint8_t> bytes);
    // Bytes that arrive unasked (a late reply, noise).
    void Inject(const std::vector<uint8_t>& wire);
    // The port goes away: reads fail from now on.
    void Unplug();

    // The opener to hand to the link.
    UartPortOpener Opener();

    // Counters.
    int opens();
    int closes();
    int requests();
    // Each Write call's bytes, as they went on the wire.
    std::vector<std::vector<uint8_t>> writes();
    std::vector<std::string> openedPaths();

private:
    friend class FakeUartPort;
    bool OnWrite(const uint8_t* bytes, size_t n);
    void Answer(const uart::Request& r);
    void Deliver(std::vector<uint8_t> bytes);

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<uint8_t> inbound_;
    // Pieces delivered only after the first was read (a split reply).
    std::deque<std::vector<uint8_t>> later_;
    std::deque<FakeUartReply> script_;
    std::map<uint8_t, std::vector<uint8_t>> registers_;
    std::vector<std::vector<uint8_t>> writes_;
    std::vector<std::string> openedPaths_;
    uart::Deframer deframer_;
    bool unplugged_ = false;
    int opens_ = 0;
    int closes_ = 0;
    int requests_ = 0;
};
