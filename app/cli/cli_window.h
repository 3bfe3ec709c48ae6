// The terminal face of the controller: keeps what the window would show,
// lets the command wait for it, and prints progress and messages.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/window_ops.h"

struct CliMessage {
    std::string text;
    MessageIcon icon;
};

// A snapshot of what the window shows.
struct CliView {
    bool adapterUp = false;
    bool deviceUp = false;
    int network = -1;  // -1 no login answer yet, 0 refused, 1 logged in
    std::string model, version;
    std::vector<FirmwareRow> rows;
    int fillResult = 0;
    uint64_t fills = 0;
    uint64_t deviceReports = 0;  // model and version texts set
    std::string description;
    uint64_t descriptions = 0;
    int progressRange = 0;
    uint64_t progressRanges = 0;
    int progress = 0;
    std::vector<CliMessage> messages;
    uint64_t confirmations = 0;
    bool lastAnswer = false;
    uint64_t results = 0;  // changes that ended
    ChangeResult lastResult;
};

class CliWindow : public WindowOps {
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
    bool AskConfirm(const std::string& text) override;
    void SetTitle(const std::string&) override {}
    void ChangeEnded(const ChangeResult& result) override;

    CliView View();
    // Waits until `done` holds for the view, the deadline passes or the
    // window is closed (or `interrupted` says so); true when `done` held.
    bool WaitUntil(const std::function<bool(const CliView&)>& done, std::chrono::steady_clock::time_point deadline,
                   const std::function<bool()>& interrupted);
    // From now on every operation returns at once.
    void Close();
    // Wakes the waits (after a signal).
    void Wake();
    // Whether progress lines are being shown.
    void ShowProgress(bool on) { showProgress_ = on; }
    // Ends a progress bar line on the terminal.
    void EndProgressLine();

private:
    void Changed();
    bool Ask(const std::string& text);
    void PrintProgress(int position, int range);

    const bool json_;
    const bool assumeYes_;
    const bool terminal_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> showProgress_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    CliView view_;
    int lastPercent_ = -1;
    bool barOpen_ = false;
};

// A JSON string literal of a UTF-8 text.
std::string JsonString(const std::string& text);
