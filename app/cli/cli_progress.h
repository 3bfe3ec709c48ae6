// How tarvel-cli shows a change under way, stage by stage (download,
// firmware, verify, resource): on a terminal one bar with the stage, the
// bytes written of the total and the time left; elsewhere one line per
// stage and per tenth; with --json one line per stage and per percent
// reached (a stage of fewer than a hundred blocks skips some).
// Safe from any thread (the workers report their progress on their own).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

enum class CliStage { Download, Firmware, Verify, Resource };
// The stable name of a stage ("download", "firmware", "verify", "resource").
const char* CliStageName(CliStage stage);

enum class ProgressFace { Json, Bar, Lines };

class CliProgress {
public:
    using Clock = std::chrono::steady_clock;
    struct Output {
        std::function<void(const std::string&)> line;  // a whole line
        std::function<void(const std::string&)> bar;   // the bar, drawn again in place
        std::function<void()> endBar;                  // the bar's line stays; the next goes below
        std::function<Clock::time_point()> now;
    };
    // The console and the steady clock.
    static Output ConsoleOutput();

    CliProgress(ProgressFace face, Output out);

    // A change begins: the lengths of its two images (0: none, or not known).
    void Begin(uint32_t firmwareBytes, uint32_t resourceBytes);
    // The package is being fetched: `version` from `service` ("HOST:PORT").
    void Download(const std::string& version, const std::string& service);
    // A stage begins at 0 %; the one before it has ended.
    void Stage(CliStage stage);
    // Percent of the current stage done (clamped to 0..100).
    void Percent(int percent);
    // The change has ended: a bar still open keeps its line.
    void End();
    // The stage shown, while a change runs.
    bool Running(CliStage* stage) const;

private:
    // A stage begins at 0 and is shown at once; the lock is held.
    void StartStageLocked(CliStage stage);
    void ShowLocked();
    std::string BarText() const;
    uint32_t StageBytes() const;

    const ProgressFace face_;
    const Output out_;
    mutable std::mutex lock_;
    bool running_ = false;
    CliStage stage_ = CliStage::Firmware;
    int percent_ = 0;
    int shownPercent_ = -1;
    Clock::time_point stageStart_{};
    uint32_t firmwareBytes_ = 0, resourceBytes_ = 0;
    std::string downloadWhat_;
};
