// Windows serial backend: the ports class of the device setup services for
// discovery, and an overlapped COM port handle.
#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <chrono>

#include "link/os/usb_place_windows.h"
#include "link/serial_ids.h"
#include "link/uart_port.h"
#include "support/cm_thread.h"
#include "support/cm_wait.h"
#include "support/os/win_text_windows.h"

namespace {

// The setup class of serial and parallel ports.
const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// The registry properties are read into buffers of this size.
constexpr DWORD kPropertyBytes = 260;
// A wait on the port is cut into slices this long to see a stop request.
constexpr DWORD kStopCheckMs = 50;

using wintext::ErrorText;
using wintext::Narrow;
using wintext::Widen;

bool ReadProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, std::string* out) {
    // The buffer has one more wide character than the call is told about: 260 / 2 + 1 = 131
    // characters against 260 bytes offered. The last one stays zero, so the text is terminated
    // whatever the registry holds. A property longer than 260 bytes makes the call fail, and the
    // caller then skips the device.
    wchar_t buffer[kPropertyBytes / sizeof(wchar_t) + 1] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, nullptr, reinterpret_cast<BYTE*>(buffer),
                                           kPropertyBytes, nullptr))
        return false;
    *out = Narrow(buffer);
    // A hardware id property is a list of strings, each ended by a zero; only the first reaches
    // the caller.
    return true;
}

// Waits for an overlapped operation, in slices so a stop request is seen.
bool WaitOverlapped(HANDLE port, OVERLAPPED* ov, DWORD timeoutMs, DWORD* transferred) {
    // The deadline is looked at only after a slice has run out, so the wait can overrun timeoutMs
    // by about one slice: 1000 ms may become 1050.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const DWORD r = WaitForSingleObject(ov->hEvent, kStopCheckMs);
        if (r == WAIT_OBJECT_0) return GetOverlappedResult(port, ov, transferred, FALSE) != FALSE;
        if (CMStopRequested() || std::chrono::steady_clock::now() >= deadline) {
            // The driver may still be using the OVERLAPPED and the caller's buffer after the
            // cancel request. The blocking GetOverlappedResult (TRUE) holds the return until it
            // has let go of both; without it a late completion could write into memory the caller
            // has reused. The result is false even if the operation finished just before the
            // cancel.
            CancelIo(port);
            GetOverlappedResult(port, ov, transferred, TRUE);
            return false;
        }
    }
}

// Owns the COM handle and three overlapped operations. Each has its own OVERLAPPED and event
// because the wait for received bytes can stay pending across calls while a read or a write runs
// on the same handle.
class WindowsUartPort : public CUartPort {
public:
    explicit WindowsUartPort(HANDLE h) : handle_(h) {
        // Manual-reset events, initially unsignalled: a completed operation leaves its event set,
        // so each method resets the event before it starts the next one.
        readOv_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        writeOv_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        eventOv_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~WindowsUartPort() override {
        // Ends a pending event wait before the handle goes.
        SetCommMask(handle_, 0);
        CancelIo(handle_);
        // A pending wait refers to eventOv_, which is a member of this object, so its completion
        // must be collected before the object and the event go away.
        if (eventPending_) {
            DWORD n;
            GetOverlappedResult(handle_, &eventOv_, &n, TRUE);
        }
        CloseHandle(handle_);
        for (HANDLE e : {readOv_.hEvent, writeOv_.hEvent, eventOv_.hEvent}) CloseHandle(e);
    }

    bool Configure(std::string* error) override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle_, &dcb)) {
            *error = "cannot read the port settings: " + ErrorText(GetLastError());
            return false;
        }
        dcb.BaudRate = kUartBaud;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        if (!SetCommState(handle_, &dcb)) {
            *error = "cannot apply the port settings: " + ErrorText(GetLastError());
            return false;
        }
        // WaitCommEvent reports only the events in this mask, so WaitReadable depends on Configure
        // having run first.
        SetCommMask(handle_, EV_RXCHAR);
        return true;
    }

    // Looks at the receive queue first and waits for an event only when it is empty, since bytes
    // already queued need not raise a new one. An event never counts as readable by itself: the
    // loop goes round and asks the queue again. A timeout of zero or less still reports bytes that
    // are already there.
    int WaitReadable(int timeoutMs) override {
        if (CMStopRequested()) return CMWaitStopped;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        for (;;) {
            DWORD errors = 0;
            COMSTAT status{};
            if (!ClearCommError(handle_, &errors, &status)) return CMWaitError;
            if (status.cbInQue > 0) return CMWaitReady;
            // A wait left over from an earlier call that timed out is taken up again, not started
            // twice; eventOv_ can serve only one operation at a time.
            if (!eventPending_) {
                DWORD mask = 0;
                ResetEvent(eventOv_.hEvent);
                if (!WaitCommEvent(handle_, &mask, &eventOv_)) {
                    if (GetLastError() != ERROR_IO_PENDING) return CMWaitError;
                    eventPending_ = true;
                }
                if (!eventPending_) continue;  // a byte arrived meanwhile
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return CMWaitTimeout;
            // A timeout of 120 ms is waited in slices of about 50, 50 and 20 ms, with a stop
            // request checked after each.
            const DWORD slice = static_cast<DWORD>(std::min<long long>(left, kStopCheckMs));
            if (WaitForSingleObject(eventOv_.hEvent, slice) == WAIT_OBJECT_0) {
                DWORD n;
                // Cleared before the result is checked, so that the destructor does not wait for
                // an operation that has already ended.
                eventPending_ = false;
                if (!GetOverlappedResult(handle_, &eventOv_, &n, FALSE)) return CMWaitError;
            }
            if (CMStopRequested()) return CMWaitStopped;
        }
    }

    // Returns the number of bytes read, 0 when nothing is queued and -1 on failure.
    int Read(uint8_t* buffer, size_t max) override {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(handle_, &errors, &status)) return -1;
        // Asks for no more than is already queued, so the read need not wait for further bytes.
        // With 10 bytes queued and room for 4 it takes 4, and the other 6 stay for the next call.
        const DWORD want = static_cast<DWORD>(std::min<size_t>(status.cbInQue, max));
        if (want == 0) return 0;
        DWORD got = 0;
        ResetEvent(readOv_.hEvent);
        if (!ReadFile(handle_, buffer, want, &got, &readOv_)) {
            if (GetLastError() != ERROR_IO_PENDING || !WaitOverlapped(handle_, &readOv_, 1000, &got)) return -1;
        }
        return static_cast<int>(got);
    }

    bool Purge() override { return PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT) != FALSE; }

    bool Write(const uint8_t* bytes, size_t n) override {
        DWORD written = 0;
        ResetEvent(writeOv_.hEvent);
        if (!WriteFile(handle_, bytes, static_cast<DWORD>(n), &written, &writeOv_)) {
            if (GetLastError() != ERROR_IO_PENDING || !WaitOverlapped(handle_, &writeOv_, 1000, &written))
                return false;
        }
        // A write that completes with fewer bytes than asked counts as a failure; the remainder is
        // not retried here.
        return written == n;
    }

    bool Flush() override { return FlushFileBuffers(handle_) != FALSE; }

private:
    HANDLE handle_;
    OVERLAPPED readOv_{};
    OVERLAPPED writeOv_{};
    OVERLAPPED eventOv_{};
    bool eventPending_ = false;
};

}  // namespace

std::vector<UartPortInfo> UartFindPorts(const std::string&) {
    std::vector<UartPortInfo> found;
    HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return found;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        std::string hardwareId;
        uint16_t vid = 0, pid = 0;
        // A device whose properties cannot be read, or whose ids differ, is skipped without ending
        // the search.
        if (!ReadProperty(set, &device, SPDRP_HARDWAREID, &hardwareId)) continue;
        if (!ParseUsbHardwareId(hardwareId, &vid, &pid) || vid != kUartVendorId || pid != kUartProductId) continue;
        UartPortInfo info;
        if (!ReadProperty(set, &device, SPDRP_FRIENDLYNAME, &info.friendlyName)) continue;
        // The position among all present devices of the ports class, not among the matches: if
        // only the third port matches, its index is 2.
        info.index = static_cast<int>(index);
        info.path = PortPathFromFriendlyName(info.friendlyName);
        const UsbWindowsPlace place = FindUsbPlace(device.DevInst);
        info.usbPort = place.port;
        info.usbSerial = place.serial;
        found.push_back(info);
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// Both status and error are written without a null check, so the caller must pass valid pointers.
std::unique_ptr<CUartPort> UartOpenPort(const std::string& path, UartOpenStatus* status, std::string* error) {
    // Discovery takes the path from the friendly name; an empty one is refused here before any
    // open is tried.
    if (path.empty()) {
        *status = UartOpenStatus::NotFound;
        *error = "the port's friendly name gives no COM port";
        return nullptr;
    }
    // Read and write, no sharing, existing only, overlapped.
    HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        *error = path + ": " + ErrorText(e);
        switch (e) {
            // Windows reports a COM port that is already open elsewhere as access denied, hence
            // Busy and not a permission problem.
            case ERROR_ACCESS_DENIED: *status = UartOpenStatus::Busy; break;
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND: *status = UartOpenStatus::NotFound; break;
            default: *status = UartOpenStatus::Failed; break;
        }
        return nullptr;
    }
    *status = UartOpenStatus::Opened;
    // The port object takes over the handle and closes it in its destructor.
    return std::make_unique<WindowsUartPort>(h);
}
