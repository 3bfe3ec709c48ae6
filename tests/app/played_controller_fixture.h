// A controller that tests play behind the device base's direct link, for
// driving the main window's controller without links or a poll thread: it
// answers the identity and identifier exchanges (04 FB, 05 FA) from the
// identity set here, and nothing else, so the check that ends every stage
// finds the controller the test says is there. Attached before the
// controller's OnInitDialog, it keeps the poll thread from starting, so
// that the device base sees only what the test plays.
//
// The workers reach it from their threads until the main window object is
// destroyed: declare it before that object, so that it outlives it.
#pragma once

#include <atomic>
#include <mutex>

#include "link/device_base.h"

class PlayedController : public CDeviceLinkDirect {
public:
    PlayedController() = default;
    // Before the controller's OnInitDialog (which starts the poll thread);
    // attached later, the poll thread polls it too.
    void Attach(CDeviceBase& base);
    PlayedController(const PlayedController&) = delete;
    PlayedController& operator=(const PlayedController&) = delete;

    // What the controller answers from now on.
    void Answer(const DeviceIdentity& identity);
    // Answers nothing from now on (it left the bus), or again.
    void Silent(bool silent) { silent_ = silent; }
    // The link up and the controller found, as the poll thread would: its
    // identity and identifier read, then announced.
    void Connect(const DeviceIdentity& identity);
    // Identify and identifier exchanges answered so far.
    int Exchanges() const { return exchanges_; }

    int DirectRead(uint8_t address, uint8_t reg, uint8_t* buffer, uint32_t len) override;
    int DirectWrite(uint8_t address, uint8_t reg, const uint8_t* data, uint32_t len, uint32_t settleDelayMs) override;

private:
    CDeviceBase* base_ = nullptr;
    mutable std::mutex mutex_;
    DeviceIdentity identity_;
    uint8_t command_ = 0;
    std::atomic<bool> silent_{false};
    std::atomic<int> exchanges_{0};
};

// A controller of group 0 and loader protocol 1, its identifier made of
// `uidByte` repeated.
DeviceIdentity PlayedIdentity(uint16_t type, uint16_t hardware, bool bootLoader, uint8_t major, uint8_t minor,
                              uint8_t patch, uint8_t uidByte = 0);

// The 10-byte identity reply that says `identity`.
void EncodeIdentityReply(const DeviceIdentity& identity, uint8_t reply[kIdentityReplyLength]);
