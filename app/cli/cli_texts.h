// tarvel-cli's own texts, in the language the window would use.
#pragma once

#include <cstdarg>
#include <string>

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
    NoHistoryOfAdapter,
    HistorySkipped,
    HistoryUnreadable,
    HistoryNoPlace,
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
    // Several adapters on one host.
    AdapterAmbiguous,
    AdapterWaiting,
    TimeoutSelectedAdapter,
    AdapterNotADevice,
    AdapterNodeFile,
    AdapterNodeFolder,
    AdapterNodeFifo,
    AdapterNodeSocket,
    AdapterNodeOther,
    NoAdapters,
    AdapterKindLabel,
    AdapterPortLabel,
    AdapterSerialLabel,
    AdapterNodeLabel,
    AdapterStateLabel,
    AdapterSerialKind,
    AdapterStateOk,
    AdapterStatePermission,
    AdapterStateHeld,
    AdapterStateError,
    LineNoAdapter,
    LineSameAdapter,
    LineStartFailed,
    LineQuestion,
    LineAdapterEnded,
    LineSummary,
    // Said before a refused command line ends the run.
    UsageHint,
    // The dialog's own text, Chinese in both languages.
    SocketsFailed,
    // What is wrong with a command line: in English in both languages;
    // %s is an option or command as given.
    SerialPathEmpty,
    AdapterSelectorEmpty,
    LogFileEmpty,
    FileNameEmpty,
    DeviceTypeRange,
    HardwareVersionRange,
    CountRange,
    LimitRange,
    TimeoutRange,
    OptionNeedsValue,
    OptionTakesNoValue,
    NoPasswordOption,
    UnknownOption,
    NoCommand,
    UnknownCommand,
    FileBelongs,
    OutputBelongs,
    TypeBelongs,
    LimitBelongs,
    RepeatBelongs,
    CountBelongs,
    AdapterOnce,
    AdapterAndSerial,
    LineTakesAdapter,
    NeedsVersionOrFile,
    NeedsVersion,
    VersionAndFile,
    TooManyArguments,
    DownloadNeedsOutput,
    TypeAndHwTogether,
    // The progress of a change.
    StageDownload,
    StageFirmware,
    StageVerify,
    StageResource,
    DownloadWhat,   // version, service
    VerifyWhat,
    StageBytes,     // stage, percent, bytes done, bytes in all
    BarBytesOf,     // between the KiB done and the KiB in all
    BarTimeLeft,    // minutes:seconds
    // The question of a line and its answer.
    WhatVersion,      // followed by the version
    WhatPackageFile,  // followed by the file
    AnsweredYes,
};

const char* CliTextOf(CliText id);
// The usage text (--help).
std::string CliUsage();

// The parts of the usage that differ by OS (app/cli/os/cli_usage_*.cpp):
// where the password and the history are kept, whether the zip packages of
// version 1.2.16 are read, what names an adapter, the events that end a
// run, the language and where the settings are.
struct CliUsagePlaces {
    const char* account;      // the --account entry
    const char* adapter;      // the --adapter entry
    const char* files;        // the zip packages of 1.2.16, the history
    const char* signals;      // the exit status of an interrupted run
    const char* environment;  // the language and the settings' places
};
const CliUsagePlaces& CliUsagePlacesOf();
// The text's stable code ("timeout-adapter", ...), which the JSON output
// gives beside the text; "" for labels.
const char* CliTextCode(CliText id);

// The text of `id` with its printf-style arguments filled in, however
// long.
std::string CliPrinted(CliText id, ...);
std::string CliPrintedV(CliText id, va_list args);
