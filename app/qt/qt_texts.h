// The Qt dialog's own texts, in English and Chinese: the settings dialog,
// the context menu, the file chooser, the start notes, the lamps' states
// and the names a screen reader gives the controls. The controller's
// messages and what the settings checks say are shared by every face
// (app/ui_texts.h).
#pragma once

#include <QString>

enum class QtTextId {
    // The settings dialog.
    SettingsTitle,
    OverrideNote,  // %1 the value this run uses, %2 the variable it comes from
    PasswordOverrideNote,  // %1 the variable
    HostLabel,
    PortLabel,
    AccountLabel,
    PasswordLabel,
    PasswordUnchanged,
    LinkPortLabel,
    SerialLabel,
    SerialFoundAutomatically,
    AdapterLabel,
    AdapterAny,
    AdapterTip,
    LinkSettingsNextStart,
    FileNotWritten,
    KeyringNotKept,  // %1 why
    // The window.
    StartNotesFix,
    MenuSettings,
    MenuInstallFromFile,
    InstallTitle,
    InstallFilter,
    InstallFromFileNote,  // %1 the file; below the question of a change from a file
    // What each lamp shows (its tooltip, and its state to a screen reader).
    AdapterLampOn,
    AdapterLampOff,
    DeviceLampOn,
    DeviceLampOff,
    NetworkLampOn,       // %1 HOST:PORT
    NetworkLampNoService,  // %1 HOST:PORT
    LoginRefused,        // %1 HOST:PORT, %2 the account, %3 the service's result; also said once
    // Names for a screen reader of the controls that have no label.
    ListName,
    DescriptionName,
    ProgressName,
    // Standard output and error, in English in both languages.
    SocketsFailed,
    ToolkitTranslationMissing,
    SettingIgnored,  // %s the refused setting
    Usage,           // tarvel --help
};

const char* QtTextOf(QtTextId id);
inline QString QtText(QtTextId id) { return QString::fromUtf8(QtTextOf(id)); }

// A tooltip of plain text that the toolkit wraps: it wraps rich text only,
// and a long plain line (a Chinese one, without blanks, above all) would
// run across the screen.
QString WrappedTip(const QString& text);
