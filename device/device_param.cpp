/*
 * Fallbacks for workers that override neither accessor: both report failure and leave the caller's
 * buffers untouched.
 */
#include "device/device_param.h"

int CDeviceParam::GetParamText(int, char16_t*, int32_t*) { return 0; }

int CDeviceParam::SetParamText(int, const char16_t*) { return 0; }
