#include "app/cli/cli_progress.h"

#include <algorithm>
#include <cstdio>

#include "app/cli/cli_console.h"
#include "app/cli/cli_json.h"
#include "app/cli/cli_texts.h"
#include "app/text_width.h"

namespace {

// The bar's width on a terminal, in columns.
constexpr int kBarWidth = 30;
// Not on a terminal, a line per this many percent (and one per stage).
constexpr int kLineStep = 10;
// The time left is shown once the stage has run this long: an estimate
// from its first moments jumps about.
constexpr auto kTimeLeftAfter = std::chrono::seconds(1);

const char* StageLabel(CliStage stage) {
    switch (stage) {
        case CliStage::Download: return CliTextOf(CliText::StageDownload);
        case CliStage::Firmware: return CliTextOf(CliText::StageFirmware);
        case CliStage::Verify: return CliTextOf(CliText::StageVerify);
        case CliStage::Resource: return CliTextOf(CliText::StageResource);
    }
    return "";
}

// A stage that moves by percent; the other two are one step each.
bool Counted(CliStage stage) { return stage == CliStage::Firmware || stage == CliStage::Resource; }

std::string Kib(uint32_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", bytes / 1024.0);
    return text;
}

// Minutes are not carried into hours: 75 s gives "1:15" and 3700 s gives "61:40".
std::string MinutesSeconds(std::chrono::seconds s) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s.count() / 60),
                  static_cast<long long>(s.count() % 60));
    return text;
}

}  // namespace

const char* CliStageName(CliStage stage) {
    switch (stage) {
        case CliStage::Download: return "download";
        case CliStage::Firmware: return "firmware";
        case CliStage::Verify: return "verify";
        case CliStage::Resource: return "resource";
    }
    return "";
}

CliProgress::Output CliProgress::ConsoleOutput() {
    return {[](const std::string& line) { ConsoleLine(stdout, line); }, [](const std::string& bar) { ConsoleBar(bar); },
            [] { ConsoleEndBar(); }, [] { return Clock::now(); }};
}

CliProgress::CliProgress(ProgressFace face, Output out)
    : face_(face), out_(std::move(out)) {}

// Clearing running_ keeps the first Stage that follows from closing a stage of an earlier change.
// A shownPercent_ of -1 means that nothing of the stage has been shown yet.
void CliProgress::Begin(uint32_t firmwareBytes, uint32_t resourceBytes) {
    std::lock_guard hold(lock_);
    firmwareBytes_ = firmwareBytes;
    resourceBytes_ = resourceBytes;
    running_ = false;
    shownPercent_ = -1;
}

void CliProgress::Download(const std::string& version, const std::string& service) {
    std::lock_guard hold(lock_);
    downloadWhat_ = CliPrinted(CliText::DownloadWhat, version.c_str(), service.c_str());
    StartStageLocked(CliStage::Download);
}

void CliProgress::Stage(CliStage stage) {
    std::lock_guard hold(lock_);
    if (running_ && stage == stage_) return;
    if (running_) {
        // The stage before has ended: a step stage reports its end, a bar
        // keeps its last state on its own line.
        if (face_ == ProgressFace::Json && !Counted(stage_)) {
            percent_ = 100;
            ShowLocked();
        }
        if (face_ == ProgressFace::Bar) out_.endBar();
    }
    StartStageLocked(stage);
}

void CliProgress::StartStageLocked(CliStage stage) {
    running_ = true;
    stage_ = stage;
    percent_ = 0;
    shownPercent_ = -1;
    stageStart_ = out_.now();
    ShowLocked();
}

void CliProgress::Percent(int percent) {
    std::lock_guard hold(lock_);
    // Reports that come before a stage, after End or during a step stage are dropped.
    if (!running_ || !Counted(stage_)) return;
    percent = std::clamp(percent, 0, 100);
    // Workers may report the same value many times; it is shown once. Stage has already shown 0,
    // so a first Percent(0) prints nothing.
    if (percent == percent_ && shownPercent_ >= 0) return;
    percent_ = percent;
    ShowLocked();
}

// End isn't told whether the change succeeded, so it shows no final 100 %. A second call does
// nothing, as running_ is false by then.
void CliProgress::End() {
    std::lock_guard hold(lock_);
    if (running_ && face_ == ProgressFace::Bar) out_.endBar();
    running_ = false;
}

// *stage is written only while a change runs, and `stage` may be null.
bool CliProgress::Running(CliStage* stage) const {
    std::lock_guard hold(lock_);
    if (running_ && stage) *stage = stage_;
    return running_;
}

uint32_t CliProgress::StageBytes() const {
    const uint32_t total = stage_ == CliStage::Resource ? resourceBytes_ : firmwareBytes_;
    // The product is taken in 64 bits because a total above about 42.9 million bytes times 100 no
    // longer fits in 32. The division rounds down, and 100 % gives exactly the total.
    return static_cast<uint32_t>(uint64_t{total} * static_cast<uint64_t>(percent_) / 100);
}

void CliProgress::ShowLocked() {
    const bool counted = Counted(stage_);
    const uint32_t total = stage_ == CliStage::Resource ? resourceBytes_ : firmwareBytes_;
    switch (face_) {
        case ProgressFace::Json: {
            CliJson j;
            j["type"] = "progress";
            j["stage"] = CliStageName(stage_);
            j["percent"] = percent_;
            if (counted && total) {
                j["bytes"] = StageBytes();
                j["total"] = total;
            }
            out_.line(CliJsonText(j));
            break;
        }
        case ProgressFace::Bar: out_.bar(BarText()); break;
        case ProgressFace::Lines: {
            // One line as a stage begins, then one per tenth.
            if (shownPercent_ >= 0 && percent_ / kLineStep == shownPercent_ / kLineStep) return;
            const std::string label = StageLabel(stage_);
            char text[320];
            if (stage_ == CliStage::Download)
                std::snprintf(text, sizeof text, "%s: %s", label.c_str(), downloadWhat_.c_str());
            else if (stage_ == CliStage::Verify)
                std::snprintf(text, sizeof text, "%s: %s", label.c_str(), CliTextOf(CliText::VerifyWhat));
            else if (total)
                std::snprintf(text, sizeof text, CliTextOf(CliText::StageBytes), label.c_str(), percent_,
                              unsigned(StageBytes()), unsigned(total));
            else
                std::snprintf(text, sizeof text, "%s %d%%", label.c_str(), percent_);
            out_.line(text);
            break;
        }
    }
    shownPercent_ = percent_;
}

std::string CliProgress::BarText() const {
    std::string text = PadToWidth(StageLabel(stage_), 9);
    if (stage_ == CliStage::Download) return text + downloadWhat_ + " ...";
    if (stage_ == CliStage::Verify)
        return text + CliTextOf(CliText::VerifyWhat) + " ...";
    const int filled = percent_ * kBarWidth / 100;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%%", percent_);
    text += "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " + percent;
    const uint32_t total = stage_ == CliStage::Resource ? resourceBytes_ : firmwareBytes_;
    if (total) text += "  " + Kib(StageBytes()) + CliTextOf(CliText::BarBytesOf) + Kib(total) + " KiB";
    const auto elapsed = out_.now() - stageStart_;
    if (percent_ > 0 && percent_ < 100 && elapsed >= kTimeLeftAfter) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(elapsed * (100 - percent_) / percent_);
        text += CliPrinted(CliText::BarTimeLeft, MinutesSeconds(left).c_str());
    }
    return text;
}
