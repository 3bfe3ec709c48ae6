// Every text the user sees, in English and Chinese. The language is chosen
// once from the system default language (IsChineseLanguage); each function
// takes that choice.
#pragma once

#include <string>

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

const char* LabelText(LabelId id, bool chinese);
const char* ColumnHeading(int column, bool chinese);
// Column widths in pixels.
int ColumnWidth(int column, bool chinese);
const char* MessageText(MessageId id, bool chinese);
// The message's stable code ("no-adapter", "success-upgrade", ...), the
// same in both languages: scripts read it instead of the text.
const char* MessageCode(MessageId id);
// The question before a change to version major.minor.patch.
std::string ConfirmText(bool upgrade, int major, int minor, int patch, bool chinese);

// The failed message of a change in the given direction (the Part's text,
// as it stands) with, on a line of its own below it, what happened and
// what to do: one message box, one history message, one final message.
std::string FailedWithLine(bool upgrade, const std::string& line, bool chinese);

// The controller reports another version than the one written; versions
// as "1.2.0".
std::string VersionMismatchText(const std::string& seen, const std::string& written, bool chinese);

// A package refused before the controller is touched, naming the reason.
std::string PackageEmptyText(bool chinese);
std::string PackageSizeText(uint32_t firmware, uint32_t firmwareListed, uint32_t resource, uint32_t resourceListed,
                            bool chinese);
std::string ResourceTooLargeText(uint32_t resource, uint32_t limit, bool chinese);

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

const char* SettingsText(SettingsTextId id, bool chinese);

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
