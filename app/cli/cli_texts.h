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
    InterruptedResource,
    Interrupted,
    SettingsWarning,
    PackageRefused,
    PackageWritten,
    PackageSizeMismatch,
    NoHistory,
    HistorySkipped,
    NoOutputFolder,
    ModelLabel,
    FirmwareLabel,
    IdentifierLabel,
    NextUnit,
    UnitSkipped,
    UnitLine,
    UnitOk,
    UnitFailed,
    Summary,
};

const char* CliTextOf(CliText id, bool chinese);
// The text's stable code ("timeout-adapter", ...), which the JSON output
// gives beside the text; "" for labels.
const char* CliTextCode(CliText id);
