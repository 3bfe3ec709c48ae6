#include "app/cli/cli_window.h"

#include <algorithm>
#include <cstdio>

#include "app/cli/cli_console.h"
#include "app/cli/cli_json.h"
#include "app/cli/cli_texts.h"

namespace {

// How often the waits look at the interrupt flag.
constexpr auto kWakeInterval = std::chrono::milliseconds(100);
// The firmware's percent once every block is written (the last may pass it).
constexpr int kStageSpan = 100;

ProgressFace FaceOf(bool json) {
    if (json) return ProgressFace::Json;
    return ConsoleIsTerminal() ? ProgressFace::Bar : ProgressFace::Lines;
}

}  // namespace

CliWindow::CliWindow(bool json, bool assumeYes)
    : json_(json), assumeYes_(assumeYes),
      progress_(FaceOf(json), CliProgress::ConsoleOutput()) {}

void CliWindow::Changed() { changed_.notify_all(); }

void CliWindow::SetLampColor(Lamp lamp, uint32_t color) {
    if (closed_) return;
    const bool green = color == kColorGreen;
    // Read before the window's lock: the identity has a lock of its own.
    const std::string uid = lamp == Lamp::Device && green && identifierProbe_ ? identifierProbe_() : std::string();
    {
        std::lock_guard hold(mutex_);
        if (lamp == Lamp::Adapter) view_.adapterUp = green;
        if (lamp == Lamp::Device) {
            view_.deviceUp = green;
            ++view_.reportsBegun;
            view_.reportUid = uid;
            view_.fillsAtLastReport = view_.fills;
        }
        if (lamp == Lamp::Network) view_.network = green ? 1 : 0;
    }
    Changed();
}

void CliWindow::SetModelText(const std::string& text) {
    if (closed_) return;
    std::lock_guard hold(mutex_);
    view_.model = text;
}

void CliWindow::SetVersionText(const std::string& text) {
    if (closed_) return;
    {
        std::lock_guard hold(mutex_);
        view_.version = text;
        ++view_.deviceReports;
        view_.reportComplete = false;
    }
    Changed();
}

void CliWindow::SetDescriptionText(const std::string& text) {
    if (closed_) return;
    {
        std::lock_guard hold(mutex_);
        view_.description = text;
        ++view_.descriptions;
        view_.reportComplete = true;
    }
    Changed();
}

void CliWindow::FillFirmwareList(int result, const std::vector<FirmwareRow>& rows) {
    if (closed_) return;
    {
        std::lock_guard hold(mutex_);
        view_.rows = result == 0 ? rows : std::vector<FirmwareRow>{};
        view_.fillResult = result;
        ++view_.fills;
    }
    Changed();
}

void CliWindow::ClearFirmwareList() {
    if (closed_) return;
    std::lock_guard hold(mutex_);
    view_.rows.clear();
}

void CliWindow::SetProgressRange(int maximum) {
    if (closed_) return;
    {
        std::lock_guard hold(mutex_);
        view_.progressRange = maximum;
        ++view_.progressRanges;
    }
    Changed();
}

void CliWindow::SetProgress(int position) {
    if (closed_) return;
    {
        std::lock_guard hold(mutex_);
        view_.progress = position;
    }
    Changed();
}

void CliWindow::OnChangeEvent(const ChangeEvent& e) {
    if (closed_) return;
    switch (e.kind) {
        case ChangeEvent::Kind::Refused: {
            std::lock_guard hold(mutex_);
            ++view_.refusals;
            view_.lastRefusal = e.message;
            break;
        }
        case ChangeEvent::Kind::Asked: {
            if (json_) ConfirmLine(e);
            // The answer itself the window's own question recorded.
            std::lock_guard hold(mutex_);
            ++view_.questions;
            break;
        }
        case ChangeEvent::Kind::StageBegins: {
            {
                std::lock_guard hold(mutex_);
                view_.stage = e.stage;
                if (e.stage == ChangeStage::Firmware) ++view_.writes;
            }
            ShowStage(e);
            break;
        }
        case ChangeEvent::Kind::Progress: ShowStage(e); break;
        case ChangeEvent::Kind::Ended: {
            progress_.End();
            std::lock_guard hold(mutex_);
            view_.lastResult = e.result;
            view_.stage.reset();
            ++view_.results;
            break;
        }
    }
    Changed();
}

void CliWindow::ShowStage(const ChangeEvent& e) {
    if (!showProgress_) return;
    const bool resource = e.stage == ChangeStage::Resource;
    if (e.kind == ChangeEvent::Kind::StageBegins) {
        progress_.Stage(resource ? CliStage::Resource : CliStage::Firmware);
        return;
    }
    CliStage shown;
    if (!progress_.Running(&shown) || shown == CliStage::Download) return;
    if (resource) {
        if (shown != CliStage::Resource) progress_.Stage(CliStage::Resource);
        progress_.Percent(e.percent);
        return;
    }
    if (shown != CliStage::Firmware) return;
    progress_.Percent(e.percent);
    // Every block is written: the controller now leaves its boot loader
    // and is identified again before anything else happens.
    if (e.percent >= kStageSpan) progress_.Stage(CliStage::Verify);
}

void CliWindow::BeginChange(uint32_t firmwareBytes, uint32_t resourceBytes) {
    progress_.Begin(firmwareBytes, resourceBytes);
    showProgress_ = true;
}

void CliWindow::ShowDownload(const std::string& version, const std::string& service) {
    if (closed_ || !showProgress_) return;
    progress_.Download(version, service);
}

void CliWindow::EndProgress() {
    progress_.End();
    showProgress_ = false;
}

void CliWindow::Beep(uint32_t /*frequencyHz*/, uint32_t durationMs) {
    // No sound on a terminal; the tone's duration is kept, since the worker
    // that sounds it waits for its end.
    std::unique_lock hold(mutex_);
    changed_.wait_for(hold, std::chrono::milliseconds(durationMs), [this] { return closed_.load(); });
}

void CliWindow::ShowMessage(const std::string& text, MessageIcon icon) { ShowCodedMessage("message", text, icon); }

void CliWindow::ShowCodedMessage(const char* code, const std::string& text, MessageIcon icon) {
    if (closed_) return;
    // A message ends what the bar showed: the bar keeps its line above it.
    progress_.End();
    {
        std::lock_guard hold(mutex_);
        view_.messages.push_back({code, text, icon});
    }
    if (json_) CliJsonPrint(MessageJson(code, IconWord(icon), text));
    else ConsoleLine(stdout, text);
    Changed();
}

bool CliWindow::AskConfirm(const std::string& text) {
    if (closed_) return false;
    const ConsoleAnswer answer = Ask(text);
    {
        std::lock_guard hold(mutex_);
        view_.lastAnswer = answer;
    }
    Changed();
    return answer == ConsoleAnswer::Yes;
}

ConsoleAnswer CliWindow::Ask(const std::string& text) {
    if (assumeYes_ || confirmed_) {
        // With --json the answer is one line of the stream (ConfirmLine).
        if (!json_) ConsoleLine(stdout, text + CliTextOf(CliText::AnsweredYes));
        return ConsoleAnswer::Yes;
    }
    return ConsoleAsk(text);
}

void CliWindow::ConfirmLine(const ChangeEvent& e) {
    CliJson j;
    j["type"] = "confirm";
    j["code"] = e.message.code;
    j["text"] = e.message.text;
    j["answer"] = e.answer;
    CliJsonPrint(j);
}

CliView CliWindow::View() {
    std::lock_guard hold(mutex_);
    return view_;
}

bool CliWindow::WaitUntil(const std::function<bool(const CliView&)>& done,
                          std::chrono::steady_clock::time_point deadline, const std::function<bool()>& interrupted) {
    std::unique_lock hold(mutex_);
    for (;;) {
        if (done(view_)) return true;
        if (closed_ || interrupted()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        changed_.wait_for(hold, std::min<std::chrono::steady_clock::duration>(deadline - now, kWakeInterval));
    }
}

void CliWindow::Close() {
    closed_ = true;
    Changed();
}

void CliWindow::Wake() { Changed(); }
