// Every text the user sees, in English and Chinese. Each function gives it
// in the language chosen once at the face's start (app/language.h).
#pragma once

#include <string>

#include "app/language.h"
#include "app/link_hints.h"
#include "link/adapter_selector.h"
#include "package/package_problem.h"

enum class LabelId { DeviceLink, NetLink, HardwareVersion, SoftwareVersion };

enum class MessageId {
    SuccessUpgrade,
    SuccessDowngrade,
    FailedUpgrade,
    FailedDowngrade,
    NoPackage,
    NoAdapter,
    NoDevice,
    // Lines put beside the failed message (FailedWithLine): what happened
    // at that end of a change and what to do.
    StillInBootLoader,
    NotIdentified,
    OtherController,
    LoaderRefused,
    ResourceDropped,
    CloseDuringWrite,
    NothingChanged,
    // Another controller answered during a stage, or after the resource write.
    OtherControllerDuringWrite,
    OtherControllerDuringResource,
    OtherControllerAfterResource,
    // The firmware write failed after the controller may have entered its
    // boot loader.
    FirmwareNotComplete,
    // The firmware was written; the resource write failed.
    ResourceNotWritten,
};

// Name of the adapter; the label keeps it in both languages.
constexpr const char* kAdapterLabel = "Vexilo";
// Caption of every message box.
constexpr const char* kAppName = "Tarvel";
// Appended to the title once debug builds are listed.
constexpr const char* kDebugTitleSuffix = " (Debug)";

constexpr int kFirmwareColumns = 4;

const char* LabelText(LabelId id);
const char* ColumnHeading(int column);
// Column widths in pixels.
int ColumnWidth(int column);
const char* MessageText(MessageId id);
// The message's stable code ("no-adapter", "success-upgrade", ...), the
// same in both languages: scripts read it instead of the text.
const char* MessageCode(MessageId id);
// The question before a change to version major.minor.patch.
std::string ConfirmText(bool upgrade, int major, int minor, int patch);

// The failed message of a change in the given direction (the Part's text,
// as it stands) with, on a line of its own below it, what happened and
// what to do: one message box, one history message, one final message.
std::string FailedWithLine(bool upgrade, const std::string& line);

// The controller reports another version than the one written; versions
// as "1.2.0".
std::string VersionMismatchText(const std::string& seen, const std::string& written);

// A package refused before the controller is touched, naming the reason.
std::string PackageEmptyText();
std::string PackageSizeText(uint32_t firmware, uint32_t firmwareListed, uint32_t resource, uint32_t resourceListed);
std::string ResourceTooLargeText(uint32_t resource, uint32_t limit);

// A package file refused or not written: one sentence naming what is wrong
// (the detail, made printable, included), for the window and tarvel-cli
// alike.
std::string PackageProblemText(const PackageProblem& problem);
// The package's device does not match the connected controller's.
std::string PackageMismatchText(unsigned fileType, unsigned fileHardware, unsigned deviceType, unsigned deviceHardware);
// A package file chosen in a window was refused: "Cannot install FILE: WHY".
std::string PackageInstallRefusedText(const std::string& file, const std::string& why);

// What the settings checks and loaders say, in every face alike.
enum class SettingsTextId {
    HostEmpty,
    HostTooLong,
    HostCharacters,
    PortRange,
    AccountEmpty,
    AccountTooLong,
    AccountCharacters,
    PasswordEmpty,
    PasswordTooLong,
    // Put before the problem of that setting.
    AdapterPrefix,
    LinkServicePrefix,
    // Where a refused password was kept (PasswordPlace names the one of
    // this OS).
    KeyringPlace,
    CredentialManagerPlace,
    // A registry value of a type that is not read (%TYPE%): one of text
    // only, one of a port.
    RegistryTextOnly,
    RegistryTextOrNumber,
    // Why the client does not log in.
    NoAccountNoPassword,
    NoAccount,
    NoPassword,
    // Heads the list of refused settings.
    RefusedHeading,
};

const char* SettingsText(SettingsTextId id);
// What is wrong with an adapter selector; "" for none.
const char* AdapterSelectorText(AdapterSelectorProblem problem);
// In a language given: a command line's problems are told in English.
const char* SettingsText(SettingsTextId id, Language language);

// The success or failed message of a change in the given direction.
inline MessageId ResultMessage(bool success, bool upgrade) {
    if (success) return upgrade ? MessageId::SuccessUpgrade : MessageId::SuccessDowngrade;
    return upgrade ? MessageId::FailedUpgrade : MessageId::FailedDowngrade;
}

// About box.
constexpr const char* kAboutCaption = "关于 Tarvel";
constexpr const char* kAboutText = "Tarvel 1.0 版";
constexpr const char* kAboutOk = "确定";
constexpr const char* kAboutMenuEntry = "关于 Tarvel(&A)...";

// Why a plugged-in adapter or serial port cannot be used, with its fix; ""
// for LinkAccessProblem::None.
std::string LinkHintText(LinkHintDevice device, const LinkAccessReport& report, const UdevRuleState& udev);
