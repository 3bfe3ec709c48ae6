#include "app/cli/cli_window.h"

#include <algorithm>
#include <cstdio>

#include "app/cli/cli_console.h"
#include "app/cli/cli_json.h"
#include "app/cli/cli_texts.h"

namespace {

// How often the waits look at the interrupt flag.
constexpr auto kWakeInterval = std::chrono::milliseconds(100);
// The window's progress bar: the firmware fills its first hundred, the
// resource image the second (the controller's ranges).
constexpr int kStageSpan = 100;

ProgressFace FaceOf(bool json) {
    if (json) return ProgressFace::Json;
    return ConsoleIsTerminal() ? ProgressFace::Bar : ProgressFace::Lines;
}

}  // namespace

CliWindow::CliWindow(bool json, bool assumeYes, bool chinese)
    : json_(json), assumeYes_(assumeYes), chinese_(chinese),
      progress_(FaceOf(json), chinese, CliProgress::ConsoleOutput()) {}

void CliWindow::SetChangeQuery(CliChangeQuery query) {
    std::lock_guard hold(mutex_);
    query_ = std::move(query);
}

void CliWindow::Changed() { changed_.notify_all(); }

void CliWindow::SetLampColor(Lamp lamp, uint32_t color) {
    if (closed_) return;
    const bool green = color == kColorGreen;
    {
        std::lock_guard hold(mutex_);
        if (lamp == Lamp::Adapter) view_.adapterUp = green;
        if (lamp == Lamp::Device) view_.deviceUp = green;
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
    // The write begins: the firmware stage, after the download if any.
    if (showProgress_) progress_.Stage(CliStage::Firmware);
    Changed();
}

void CliWindow::SetProgress(int position) {
    if (closed_) return;
    std::function<std::optional<ChangeStage>()> stageOf;
    {
        std::lock_guard hold(mutex_);
        view_.progress = position;
        stageOf = query_.stage;
    }
    Changed();
    CliStage shown;
    if (!showProgress_ || !stageOf || !progress_.Running(&shown) || shown == CliStage::Download) return;
    // The bar's position alone cannot tell the firmware's last block (whose
    // figure may pass 100) from the resource stage's start: the controller
    // says which stage runs. No stage: the change has ended, and the bar
    // going back to 0 is no progress.
    const std::optional<ChangeStage> stage = stageOf();
    if (!stage) return;
    if (*stage == ChangeStage::Resource) {
        if (shown != CliStage::Resource) progress_.Stage(CliStage::Resource);
        progress_.Percent(position - kStageSpan);
        return;
    }
    if (shown != CliStage::Firmware) return;
    progress_.Percent(position);
    // Every block is written: the controller now leaves its boot loader
    // and is identified again before anything else happens.
    if (position >= kStageSpan) progress_.Stage(CliStage::Verify);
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
        ++view_.confirmations;
        view_.lastAnswer = answer;
    }
    Changed();
    return answer == ConsoleAnswer::Yes;
}

ConsoleAnswer CliWindow::Ask(const std::string& text) {
    std::function<bool()> upgrading;
    {
        std::lock_guard hold(mutex_);
        upgrading = query_.upgrading;
    }
    auto line = [&](bool answer) {
        CliJson j;
        j["type"] = "confirm";
        j["code"] = !upgrading || upgrading() ? "confirm-upgrade" : "confirm-downgrade";
        j["text"] = text;
        j["answer"] = answer;
        CliJsonPrint(j);
    };
    if (assumeYes_ || confirmed_) {
        if (json_) line(true);
        else ConsoleLine(stdout, text + CliTextOf(CliText::AnsweredYes, chinese_));
        return ConsoleAnswer::Yes;
    }
    const ConsoleAnswer answer = ConsoleAsk(text);
    if (json_) line(answer == ConsoleAnswer::Yes);
    return answer;
}

void CliWindow::ChangeEnded(const ChangeResult& result) {
    progress_.End();
    {
        std::lock_guard hold(mutex_);
        view_.lastResult = result;
        ++view_.results;
    }
    Changed();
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
