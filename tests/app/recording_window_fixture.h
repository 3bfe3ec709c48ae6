// A front end that records every window operation, for driving the
// controller in tests; added as a listener of the change session, it keeps
// the results of the changes that ended.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/change_session.h"
#include "app/window_ops.h"

class RecordingWindow : public WindowOps, public ChangeListener {
public:
    void SetLampColor(Lamp lamp, uint32_t color) override;
    void SetModelText(const std::string& text) override { Add("model", text); }
    void SetVersionText(const std::string& text) override { Add("version", text); }
    void SetDescriptionText(const std::string& text) override { Add("description", text); }
    void FillFirmwareList(int result, const std::vector<FirmwareRow>& rows) override;
    void ClearFirmwareList() override { Add("clear", ""); }
    void EnableFirmwareList(bool on) override { Add("enable", on ? "1" : "0"); }
    void SetProgressRange(int maximum) override { Add("range", std::to_string(maximum)); }
    void SetProgress(int position) override { Add("progress", std::to_string(position)); }
    void Beep(uint32_t frequencyHz, uint32_t durationMs) override;
    void ShowMessage(const std::string& text, MessageIcon icon) override;
    bool AskConfirm(const std::string& text) override;
    void SetTitle(const std::string& text) override { Add("title", text); }
    // Kept apart from the calls, so that call lists stay as the Part's.
    void OnChangeEvent(const ChangeEvent& event) override;

    std::vector<ChangeResult> Results();
    // Waits (bounded) until `count` changes have ended.
    bool WaitForResults(size_t count, int timeoutMs = 10000);
    // Every call as "operation:argument", in order.
    std::vector<std::string> Calls();
    // The calls of one operation, arguments only.
    std::vector<std::string> Calls(const std::string& operation);
    // Waits (bounded) until a call "operation:argument" has been recorded.
    bool WaitFor(const std::string& call, int timeoutMs = 10000);
    void Clear();

    // The answer AskConfirm gives.
    bool confirmAnswer = true;

private:
    void Add(const std::string& op, const std::string& arg);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    std::vector<FirmwareRow> rows_;
    std::vector<ChangeResult> results_;
};
