// The terminal face of the controller: keeps what the window would show,
// lets the command wait for it, and prints progress, questions and
// messages (as text, or as JSON lines with --json).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/change_result.h"
#include "app/change_session.h"
#include "app/cli/cli_console.h"
#include "app/cli/cli_progress.h"
#include "app/window_ops.h"

struct CliMessage {
    std::string code;
    std::string text;
    MessageIcon icon;
};

// A snapshot of what the window shows.
struct CliView {
    bool adapterUp = false;
    bool deviceUp = false;
    int network = -1;  // -1 no login answer yet, 0 refused, 1 logged in
    std::string model, version;
    uint64_t deviceReports = 0;  // model and version texts set
    // A device report begins with its lamp and ends with its texts; the
    // identity read at its beginning and the catalogue fills before it.
    // The catalogue is asked for between the two, so a fill counted before
    // the beginning never answers for the controller reported.
    uint64_t reportsBegun = 0;
    std::string reportUid;  // empty when the report is of no controller
    uint64_t fillsAtLastReport = 0;
    // The last device report has ended (its description emptied).
    bool reportComplete = false;
    std::vector<FirmwareRow> rows;
    int fillResult = 0;
    uint64_t fills = 0;
    std::string description;
    uint64_t descriptions = 0;
    int progressRange = 0;
    uint64_t progressRanges = 0;
    int progress = 0;
    std::vector<CliMessage> messages;
    // The answer to the last question this window asked.
    ConsoleAnswer lastAnswer = ConsoleAnswer::None;
    // The change session's events.
    uint64_t refusals = 0;  // changes refused before their question
    ChangeMessage lastRefusal;
    uint64_t questions = 0;  // questions answered
    uint64_t writes = 0;  // firmware writes begun
    std::optional<ChangeStage> stage;  // the stage of the change under way, none between changes
    uint64_t results = 0;  // changes that ended
    ChangeResult lastResult;
};

// The window operations, and the change session's events: the window
// listens to them for the progress it shows and for what the command
// waits on.
class CliWindow : public WindowOps, public ChangeListener {
public:
    CliWindow(bool json, bool assumeYes);

    void SetLampColor(Lamp lamp, uint32_t color) override;
    void SetModelText(const std::string& text) override;
    void SetVersionText(const std::string& text) override;
    void SetDescriptionText(const std::string& text) override;
    void FillFirmwareList(int result, const std::vector<FirmwareRow>& rows) override;
    void ClearFirmwareList() override;
    void EnableFirmwareList(bool) override {}
    void SetProgressRange(int maximum) override;
    void SetProgress(int position) override;
    void Beep(uint32_t frequencyHz, uint32_t durationMs) override;
    void ShowMessage(const std::string& text, MessageIcon icon) override;
    void ShowCodedMessage(const char* code, const std::string& text, MessageIcon icon) override;
    bool AskConfirm(const std::string& text) override;
    void SetTitle(const std::string&) override {}
    void OnChangeEvent(const ChangeEvent& event) override;

    CliView View();
    // Waits until `done` holds for the view, the deadline passes or the
    // window is closed (or `interrupted` says so); true when `done` held.
    bool WaitUntil(const std::function<bool(const CliView&)>& done, std::chrono::steady_clock::time_point deadline,
                   const std::function<bool()>& interrupted);
    // From now on every operation returns at once.
    void Close();
    // Wakes the waits (after a signal).
    void Wake();
    // A change of ours begins: its progress is shown from now until it
    // ends, with the lengths of its images (0: none).
    void BeginChange(uint32_t firmwareBytes, uint32_t resourceBytes);
    // The package of `version` is being fetched from `service`.
    void ShowDownload(const std::string& version, const std::string& service);
    // The change's progress is over (a bar keeps its line).
    void EndProgress();
    // Every question from now on is answered yes (the first unit of a
    // production line had its answer).
    void ConfirmFromNow() { confirmed_ = true; }
    // Reads the identifier of the controller on the bus when a report
    // begins; set before the controller's threads start.
    void SetIdentifierProbe(std::function<std::string()> probe) { identifierProbe_ = std::move(probe); }

private:
    void Changed();
    ConsoleAnswer Ask(const std::string& text);
    // The progress of the change under way.
    void ShowStage(const ChangeEvent& event);
    // The --json line of an answered question.
    void ConfirmLine(const ChangeEvent& event);

    const bool json_;
    const bool assumeYes_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> showProgress_{false};
    std::atomic<bool> confirmed_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    CliView view_;
    CliProgress progress_;
    std::function<std::string()> identifierProbe_;
};
