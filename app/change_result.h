// The result of one firmware change, as the controller ends it: which stage
// ended it, success or which failure, and the version the controller
// reported afterwards. Front ends read this instead of the message text.
#pragma once

#include <cstdint>
#include <string>

// Stable codes: scripts and logs name them; new ones are only added.
enum class ChangeOutcome : int {
    Success = 0,
    // The service refused or failed the package request, or the controller
    // asked for was swapped before the package came.
    NoPackage = 1,
    // The package failed the checks before the write; the controller was
    // not touched.
    PackageRefused = 2,
    // The firmware write failed: the controller did not enter its boot
    // loader, or a loader step failed (it may be left in its boot loader).
    FirmwareFailed = 3,
    // The boot loader could not take the image; nothing was erased and the
    // controller runs its old firmware again.
    LoaderRefused = 4,
    // The image is complete but the controller stays in its boot loader.
    StillInBootLoader = 5,
    // The controller runs an application but does not identify itself.
    NotIdentified = 6,
    // Another controller answers after the firmware was written.
    OtherController = 7,
    // The controller reports another version than the one written.
    VersionMismatch = 8,
    // The resource image could not be written (after the firmware was).
    ResourceFailed = 9,
    // The resource write did not start: the controller went away, another
    // one appeared, or it did not return to its application in time.
    ResourceDropped = 10,
    // The firmware write stopped before anything was erased (the controller
    // did not enter its boot loader, or its loader could not take the
    // image): the controller is as it was.
    NothingChanged = 11,
};

// The stage that ended the change.
enum class ChangeStage { Package, Firmware, Resource };

struct ChangeVersion {
    bool known = false;
    uint8_t major = 0, minor = 0, patch = 0;
    bool operator==(const ChangeVersion&) const = default;
    // "1.2.0", or "" when not known.
    std::string Text() const;
};

struct ChangeResult {
    uint64_t serial = 0;  // counts the changes that ended
    ChangeOutcome outcome = ChangeOutcome::Success;
    ChangeStage stage = ChangeStage::Firmware;
    bool upgrade = true;
    // The build written (catalogue entry or package), when known.
    ChangeVersion written;
    // What the controller's application reports after the change; not
    // known when it is not running its application, is not there, or
    // another controller answers in its place.
    ChangeVersion seen;

    bool Succeeded() const { return outcome == ChangeOutcome::Success; }
};

// "success", "still-in-boot-loader", ...: the stable name of a code.
const char* ChangeOutcomeName(ChangeOutcome outcome);
