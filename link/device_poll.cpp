// Device polling and identification. (Placeholder until the poll thread is
// built: no device is ever found.)
#include "link/device_base.h"
#include "support/precise_delay.h"

int CDeviceBase::ReadIdentity() { return 0; }
int CDeviceBase::ReadDeviceUid() { return 0; }

void CDeviceBase::SetDeviceOnline(int online) {
    writeRequested = 0;
    deviceOnline = online ? 1 : 0;
    flagA = 0;
    if (online) {
        Notify(NotifyDeviceOnline, 1);
    } else {
        Notify(NotifyDeviceOnline, 0);
        deviceType = kNoDevice;
    }
}

void CDeviceBase::PollThread() {
    while (running && !CMStopRequested()) PreciseDelay(50);
}
