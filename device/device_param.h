// Parameters and status of a turbine controller. (Placeholder.)
#pragma once

class CDeviceParam {
public:
    CDeviceParam() = default;
    virtual ~CDeviceParam() = default;
};
