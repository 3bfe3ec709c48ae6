// For tests that play the poll thread: the multiplexer's identity changed
// field by field, the rest kept, stored as one value as an exchange would.
#pragma once

#include "link/device_base.h"

template <typename Edit>
void EditIdentity(CDeviceBase& base, Edit&& edit) {
    DeviceIdentity id = base.Identity();
    edit(id);
    base.StoreIdentity(id);
}
