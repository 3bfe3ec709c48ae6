// The Windows dialog's own texts, in English and Chinese. Its templates
// and their fixed texts are in tarvel.rc; the controller's messages and
// what the settings checks say are shared by every face (app/ui_texts.h).
#pragma once

enum class Win32TextId {
    // Where the user of this dialog, which has no settings dialog, sets
    // the login.
    StartNotesFix,
    // "Install from file…": the menu entry, the file dialog's title, and
    // its two filters' names.
    MenuInstallFromFile,
    InstallTitle,
    PackageFilesFilter,
    AllFilesFilter,
};

const char* Win32TextOf(Win32TextId id);
