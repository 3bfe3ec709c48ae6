/*
 * Turns window operations into "operation:argument" strings in one list and keeps the results of
 * ended changes in another. One mutex guards both lists, and one condition variable wakes the
 * waits on either, so a test thread can wait for what another thread causes. Reads return copies,
 * which later calls don't alter.
 */
#include "recording_window_fixture.h"

#include <chrono>

namespace {
const char* LampName(Lamp lamp) {
    switch (lamp) {
        case Lamp::Adapter: return "adapter";
        case Lamp::Device: return "device";
        case Lamp::Network: return "network";
    }
    return "?";
}
const char* ColorName(uint32_t color) {
    if (color == kColorGreen) return "green";
    if (color == kColorRed) return "red";
    return "other";
}
const char* IconName(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information: return "information";
        case MessageIcon::Warning: return "warning";
        case MessageIcon::Error: return "error";
    }
    return "?";
}
}  // namespace

void RecordingWindow::Add(const std::string& op, const std::string& arg) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(op + ":" + arg);
    }
    changed_.notify_all();
}

// Other kinds of event are dropped, so the number of results equals the number of changes ended
// since the last Clear.
void RecordingWindow::OnChangeEvent(const ChangeEvent& event) {
    if (event.kind != ChangeEvent::Kind::Ended) return;
    {
        std::lock_guard lock(mutex_);
        results_.push_back(event.result);
    }
    changed_.notify_all();
}

std::vector<ChangeResult> RecordingWindow::Results() {
    std::lock_guard lock(mutex_);
    return results_;
}

bool RecordingWindow::WaitForResults(size_t count, int timeoutMs) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so results already in the list count and the wait
    // returns at once; on timeout it returns false.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return results_.size() >= count; });
}

void RecordingWindow::SetLampColor(Lamp lamp, uint32_t color) {
    Add("lamp", std::string(LampName(lamp)) + "=" + ColorName(color));
}

void RecordingWindow::FillFirmwareList(int result, const std::vector<FirmwareRow>& rows) {
    std::string arg = std::to_string(result);
    // Only the first column is recorded: result 0 with rows starting "1.2.3" and "1.2.4" gives
    // "fill:0|1.2.3|1.2.4".
    for (const FirmwareRow& r : rows) arg += "|" + r.columns[0];
    {
        std::lock_guard lock(mutex_);
        rows_ = rows;
    }
    // Called after the block above has released the mutex, because Add locks the same one and it
    // is not recursive.
    Add("fill", arg);
}

void RecordingWindow::Beep(uint32_t frequencyHz, uint32_t durationMs) {
    Add("beep", std::to_string(frequencyHz) + "/" + std::to_string(durationMs));
}

void RecordingWindow::ShowMessage(const std::string& text, MessageIcon icon) {
    Add("message", std::string(IconName(icon)) + "=" + text);
}

bool RecordingWindow::AskConfirm(const std::string& text) {
    Add("confirm", text);
    return confirmAnswer;
}

std::vector<std::string> RecordingWindow::Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> RecordingWindow::Calls(const std::string& operation) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // The colon keeps an operation from matching a longer name that begins with it. Only this
    // prefix is cut, so "message:warning=a:b" yields "warning=a:b", and a call without an argument
    // yields an empty string.
    const std::string prefix = operation + ":";
    for (const std::string& c : calls_)
        if (c.rfind(prefix, 0) == 0) out.push_back(c.substr(prefix.size()));
    return out;
}

bool RecordingWindow::WaitFor(const std::string& call, int timeoutMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // The whole entry must match, and older entries count too: to wait for a repeat of a call,
        // Clear must come before the action that causes it.
        for (const std::string& c : calls_)
            if (c == call) return true;
        return false;
    });
}

void RecordingWindow::Clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    results_.clear();
}
