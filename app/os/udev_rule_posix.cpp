// Where a package puts udev rules, and where an administrator does:
// /etc first, since a copy there overrides the packaged one.
#include "app/link_hints.h"

UdevRuleState FindUdevRule() {
    return FindUdevRuleIn({"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d",
                           "/usr/local/lib/udev/rules.d"});
}
