/*
 * Gives versions and outcomes the text form that logs, messages and history records use.
 */
#include "app/change_result.h"

std::string ChangeVersion::Text() const {
    if (!known) return "";
    // to_string takes the uint8_t parts as integers, so 1, 2 and 0 give "1.2.0", not raw
    // characters.
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

const char* ChangeOutcomeName(ChangeOutcome outcome) {
    switch (outcome) {
        case ChangeOutcome::Success: return "success";
        case ChangeOutcome::NoPackage: return "no-package";
        case ChangeOutcome::PackageRefused: return "package-refused";
        case ChangeOutcome::FirmwareFailed: return "firmware-failed";
        case ChangeOutcome::LoaderRefused: return "loader-refused";
        case ChangeOutcome::StillInBootLoader: return "still-in-boot-loader";
        case ChangeOutcome::NotIdentified: return "not-identified";
        case ChangeOutcome::OtherController: return "other-controller";
        case ChangeOutcome::VersionMismatch: return "version-mismatch";
        case ChangeOutcome::ResourceFailed: return "resource-failed";
        case ChangeOutcome::ResourceDropped: return "resource-dropped";
        case ChangeOutcome::NothingChanged: return "nothing-changed";
    }
    // Reached just by a number outside the enumerators, such as 12 cast to the type; callers still
    // get a printable string, never null.
    return "unknown";
}
