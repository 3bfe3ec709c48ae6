// Windows has no udev: access to the adapter is not granted by a rule.
#include "app/link_hints.h"

UdevRuleState FindUdevRule() { return {}; }
