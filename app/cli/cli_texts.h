// tarvel-cli's own texts, in the language the window would use.
#pragma once

enum class CliText {
    TimeoutAdapter,
    TimeoutDevice,
    TimeoutService,
    LoginRefused,
    TimeoutCatalogue,
    CatalogueError,
    NotInCatalogue,
    BadVersion,
    TimeoutDescription,
    TimeoutPackage,
    Declined,
    DeclinedNoTerminal,
    InterruptedWrite,
    Interrupted,
    SettingsWarning,
    PackageRefused,
    PackageWritten,
    PackageSizeMismatch,
    NoHistory,
    HistorySkipped,
    NoOutputFolder,
};

const char* CliTextOf(CliText id, bool chinese);
