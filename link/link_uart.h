// The serial link to the device bus: a USB serial interface that the system
// exposes as a serial port. Its thread finds and opens the port, offers the
// link to the multiplexer, and then reads the port continuously, cutting the
// byte stream into reply frames. A register transaction is one request frame
// and one reply frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "link/adapter_selector.h"
#include "link/link_access.h"
#include "link/link_settings.h"
#include "link/link_types.h"
#include "link/uart_frame.h"
#include "link/uart_port.h"
#include "support/cm_mutex.h"
#include "support/cm_semaphore.h"
#include "support/cm_thread.h"

class CDeviceLinkUart {
public:
    CDeviceLinkUart();
    virtual ~CDeviceLinkUart();
    CDeviceLinkUart(const CDeviceLinkUart&) = delete;
    CDeviceLinkUart& operator=(const CDeviceLinkUart&) = delete;

    // The link's thread reports its connection state here; the multiplexer
    // overrides it. 1 when the change was taken, 0 when refused.
    virtual int OnLinkState(int connected, uint32_t kind);

    // Before StartUart: the sysfs root, a fixed port path, the adapter
    // selector, or no serial link.
    void ConfigureUart(const LinkSettings& settings);
    // Tests open ports of their own instead of the system's.
    void SetUartPortOpener(UartPortOpener opener);
    // Starts the serial thread (once).
    void StartUart();
    // Ends the serial thread and closes the port; prompt in every state.
    void StopUart();

    // Stuffs and sends one frame; 1 if the port took it.
    int SendSerialFrame(const uint8_t* frame, uint32_t length);
    // One register transaction each (1..32 bytes); true on success.
    bool SerialRead(uint8_t address, uint8_t reg, uint8_t* buffer, uint32_t len);
    bool SerialWrite(uint8_t address, uint8_t reg, const uint8_t* data, uint32_t len);
    // Port discovery, configuration and the receiver.
    void SerialThread();

    // What keeps a present port from being used (no permission, another
    // program holds it): the front ends say so once.
    LinkAccessReport UartAccess() const { return access_.Current(); }
    // True while a port is open and the receiver runs.
    bool UartPortOpen() const { return portOpen_.load(); }
    // The port open now (empty node: none).
    AdapterPlace UartAdapter() const;

    // The thread loops while set.
    std::atomic<uint32_t> running{1};
    // Released once per complete reply frame.
    CMSemaphore replySignal{0, CMSemaphore::kDefaultMaximum};
    // One transaction at a time.
    CMMutex linkLock;

protected:
    // Sequence counter of requests; used under linkLock only.
    uint8_t txSequence = 0;

private:
    enum class ReceiverEnd { Broken, Stopped };

    static void SerialEntry(void* context);
    // Each sets opening_ to the place of the port it opened.
    std::unique_ptr<CUartPort> OpenPort();
    std::unique_ptr<CUartPort> OpenFoundPort();
    std::unique_ptr<CUartPort> OpenNamedPort(const std::string& node);
    std::unique_ptr<CUartPort> TryOpen(const std::string& path, LinkAccessReport* refused);
    ReceiverEnd RunReceiver(CUartPort& port);
    void SetPlace(const AdapterPlace& place);
    void Receive(const uint8_t* bytes, int n);
    bool Transact(const uint8_t* request, uint32_t length, uint8_t sequence, uint32_t len, uint8_t* data);
    bool Keepgoing() const;

    LinkSettings settings_;
    UartPortOpener opener_;
    CMThread thread_;

    // Guards portHandle, the deframer and the last reply: the receiver feeds
    // bytes under it, a transaction sends under it and reads the reply under it.
    CMMutex ioLock_;
    CUartPort* portHandle = nullptr;
    uart::Deframer deframer;
    uint8_t reply_[uart::kMaxFrameLength] = {};
    size_t replyLength_ = 0;

    CLinkAccessWatch access_;
    std::atomic<bool> portOpen_{false};
    // Where the port just opened sits (serial thread only), and where the
    // port in use sits (guarded by placeLock_: any thread asks).
    AdapterPlace opening_;
    mutable std::mutex placeLock_;
    AdapterPlace place_;
    // Ports whose trace line was written in the current search.
    std::set<std::string> traced_;
    // The last reason a port could not be set up (serial thread only).
    std::string lastConfigureError_;
};
