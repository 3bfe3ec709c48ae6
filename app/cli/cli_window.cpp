#include "app/cli/cli_window.h"

#include "app/cli/terminal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// The width of the progress bar on a terminal, in characters.
constexpr int kBarWidth = 40;
// How often the waits look at the interrupt flag.
constexpr auto kWakeInterval = std::chrono::milliseconds(100);

const char* IconWord(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information: return "information";
        case MessageIcon::Warning: return "warning";
        case MessageIcon::Error: return "error";
    }
    return "information";
}

bool IsYes(std::string answer) {
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
    for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return answer == "y" || answer == "yes" || answer == "ok" || answer == "是";
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

CliWindow::CliWindow(bool json, bool assumeYes)
    : json_(json), assumeYes_(assumeYes), terminal_(StdoutIsTerminal()) {}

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
    }
    Changed();
}

void CliWindow::SetDescriptionText(const std::string& text) {
    if (closed_) return;
    {
        std::lock_guard hold(mutex_);
        view_.description = text;
        ++view_.descriptions;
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
    int range;
    {
        std::lock_guard hold(mutex_);
        view_.progress = position;
        range = view_.progressRange;
    }
    if (showProgress_ && range > 0) PrintProgress(position, range);
    Changed();
}

void CliWindow::PrintProgress(int position, int range) {
    int percent = position * 100 / range;
    if (percent > 100) percent = 100;
    if (percent < 0) percent = 0;
    std::lock_guard hold(mutex_);
    // The bar returns to 0 at the end of a change; that is no progress.
    if (percent == lastPercent_ || (position == 0 && lastPercent_ > 0)) return;
    lastPercent_ = percent;
    if (json_) {
        std::printf("{\"type\":\"progress\",\"position\":%d,\"maximum\":%d,\"percent\":%d}\n", position, range,
                    percent);
    } else if (terminal_) {
        const int filled = percent * kBarWidth / 100;
        std::printf("\r[%s%s] %3d%%", std::string(filled, '#').c_str(), std::string(kBarWidth - filled, '.').c_str(),
                    percent);
        barOpen_ = true;
    } else {
        std::printf("%d%%\n", percent);
    }
    std::fflush(stdout);
}

void CliWindow::EndProgressLine() {
    std::lock_guard hold(mutex_);
    if (barOpen_) std::printf("\n");
    barOpen_ = false;
    std::fflush(stdout);
}

void CliWindow::Beep(uint32_t /*frequencyHz*/, uint32_t durationMs) {
    // No sound on a terminal; the tone's duration is kept, since the worker
    // that sounds it waits for its end.
    std::unique_lock hold(mutex_);
    changed_.wait_for(hold, std::chrono::milliseconds(durationMs), [this] { return closed_.load(); });
}

void CliWindow::ShowMessage(const std::string& text, MessageIcon icon) {
    if (closed_) return;
    EndProgressLine();
    {
        std::lock_guard hold(mutex_);
        view_.messages.push_back({text, icon});
        if (json_)
            std::printf("{\"type\":\"message\",\"icon\":\"%s\",\"text\":%s}\n", IconWord(icon),
                        JsonString(text).c_str());
        else
            std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
    Changed();
}

bool CliWindow::AskConfirm(const std::string& text) {
    if (closed_) return false;
    const bool yes = Ask(text);
    {
        std::lock_guard hold(mutex_);
        ++view_.confirmations;
        view_.lastAnswer = yes;
    }
    Changed();
    return yes;
}

bool CliWindow::Ask(const std::string& text) {
    if (assumeYes_) {
        if (json_)
            std::printf("{\"type\":\"confirm\",\"text\":%s,\"answer\":true}\n", JsonString(text).c_str());
        else
            std::printf("%s yes\n", text.c_str());
        std::fflush(stdout);
        return true;
    }
    // The question goes to the terminal even with --json, so that the JSON
    // on standard output stays clean.
    std::fprintf(stderr, "%s [y/N] ", text.c_str());
    std::fflush(stderr);
    std::string answer;
    const bool yes = ReadTerminalLine(&answer) && IsYes(answer);
    if (json_) std::printf("{\"type\":\"confirm\",\"text\":%s,\"answer\":%s}\n", JsonString(text).c_str(),
                           yes ? "true" : "false");
    std::fflush(stdout);
    return yes;
}

void CliWindow::ChangeEnded(const ChangeResult& result) {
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
