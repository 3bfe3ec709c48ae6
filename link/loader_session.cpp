// The boot-loader write's session, its state across writes: the request
// and its image, the bracket of one write and how the last one ended. The
// sequence is in link/firmware_program.cpp, its steps in
// link/firmware_steps.cpp.
#include "link/loader_session.h"

#include "link/device_base.h"

int CDeviceLoaderSession::RequestFirmwareWrite(uint32_t length, const uint8_t* data) {
    if (!device_.linkUp || !device_.deviceOnline || length == 0 || !data) return 0;
    CMLockGuard hold(imageLock);
    // The poll thread reads the image while it writes it: a second image
    // must not replace the bytes under it.
    if (writeRunning) return 0;
    if (!image.Assign(data, length)) {
        writeRequested = 0;  // the old image is gone too
        return 0;
    }
    writeRequested = 1;
    return 1;
}

uint64_t CDeviceLoaderSession::BeginWrite() {
    // The write takes the request: one made from here on (refused while the
    // write runs, taken after it) is a new one and must survive.
    CMLockGuard hold(imageLock);
    writeRunning = true;
    writeRequested = 0;
    return lastWrite.serial + 1;
}

void CDeviceLoaderSession::EndWrite(const FirmwareWriteReport& report) {
    CMLockGuard hold(imageLock);
    writeRunning = false;
    lastWrite = report;
}

FirmwareWriteReport CDeviceLoaderSession::LastWriteReport() const {
    CMLockGuard hold(imageLock);
    return lastWrite;
}

uint32_t CDeviceLoaderSession::ImageLength() const {
    CMLockGuard hold(imageLock);
    return image.length;
}
