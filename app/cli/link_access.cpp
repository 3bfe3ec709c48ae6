#include "app/cli/link_access.h"

#include <cstdio>

#include "app/cli/cli_texts.h"
#include "link/device_base.h"

namespace {

void Tell(const char* what, bool chinese) {
    std::fprintf(stderr, CliTextOf(CliText::NoPermission, chinese), what);
    std::fprintf(stderr, "\n");
}

}  // namespace

void LinkAccessHints::Report(const CDeviceBase& links, bool chinese) {
    if (!adapterTold_ && links.HidPermissionDenied()) {
        adapterTold_ = true;
        Tell(chinese ? "Vexilo 适配器" : "The Vexilo adapter", chinese);
    }
    if (!serialTold_ && links.UartPermissionDenied()) {
        serialTold_ = true;
        Tell(chinese ? "Vexilo 串口" : "The Vexilo serial port", chinese);
    }
}
