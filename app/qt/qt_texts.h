// The Qt dialog's own texts, in English and Chinese: the settings dialog,
// the context menu, the file chooser and the start notes. The controller's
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
    LinkServicePrefix,  // before the problem of the link service port
    FileNotWritten,
    KeyringNotKept,  // %1 why
    // The window.
    StartNotesFix,
    MenuSettings,
    MenuInstallFromFile,
    InstallTitle,
    InstallFilter,
    // Standard error, in English in both languages.
    SocketsFailed,
    ToolkitTranslationMissing,
    SettingIgnored,  // %s the refused setting
};

const char* QtTextOf(QtTextId id, bool chinese);
inline QString QtText(QtTextId id, bool chinese) { return QString::fromUtf8(QtTextOf(id, chinese)); }
