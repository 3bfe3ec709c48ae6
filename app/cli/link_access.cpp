#include "app/cli/link_access.h"

void LinkAccessHints::Report(bool /*chinese*/) {
    if (reported_) return;
    reported_ = true;
}
