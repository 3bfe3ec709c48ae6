// Interface of device workers that expose numbered parameters as text.
#pragma once

#include <cstdint>

class CDeviceParam {
public:
    CDeviceParam() = default;
    virtual ~CDeviceParam() = default;
    CDeviceParam(const CDeviceParam&) = delete;
    CDeviceParam& operator=(const CDeviceParam&) = delete;

    // Parameter `index` as NUL-terminated UTF-16 text (the caller's buffer
    // holds at least 32 code units); `number`, when given, receives the value
    // of parameters that are choices. 1 on success, 0 otherwise.
    virtual int GetParamText(int index, char16_t* text, int32_t* number);
    // Parses `text` into parameter `index` of the worker's copy of the
    // device's blocks. 1 when stored, 0 when the parameter cannot be set.
    virtual int SetParamText(int index, const char16_t* text);
};
