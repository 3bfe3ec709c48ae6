#include "app/cli/cli_line_runs.h"

#include <cstdio>

#include "app/cli/cli_console.h"
#include "app/cli/cli_json.h"
#include "app/cli/cli_texts.h"
#include "app/cli/terminal.h"
#include "support/log.h"

namespace {

// How often the wait for the runs' lines looks for a signal to pass on.
constexpr auto kSignalCheckInterval = std::chrono::milliseconds(100);
// A run's line is a few hundred bytes; a longer one without its end is
// passed on in pieces of this size rather than held without bound.
constexpr size_t kMaxLineBytes = 64 * 1024;
// SIGTERM, by its number on every system.
constexpr int kSignalTerminate = 15;

// A count of a run's summary; 0 when it is not one.
unsigned CountOf(const CliJson& j, const char* name) {
    const auto it = j.find(name);
    return it != j.end() && it->is_number_unsigned() ? it->get<unsigned>() : 0;
}

}  // namespace

CLineRuns::CLineRuns(std::vector<LineRun> runs, bool json)
    : runs_(std::move(runs)), json_(json) {}

CLineRuns::~CLineRuns() {
    // Normally every run has ended (Follow). Otherwise each is asked to end,
    // so that its pipes close and the readers, which read from them, end
    // before the pipes go with the child.
    bool running;
    {
        std::lock_guard hold(lock_);
        running = openStreams_ > 0;
    }
    if (running)
        for (auto& child : children_)
            if (child) child->Signal(kSignalTerminate);
    for (std::thread& t : readers_)
        if (t.joinable()) t.join();
    children_.clear();
}

void CLineRuns::Start(const std::string& program, const std::vector<std::vector<std::string>>& args) {
    children_.resize(runs_.size());
    for (size_t i = 0; i < runs_.size(); ++i) {
        std::string error;
        children_[i] = CChildProcess::Start(program, args[i], &error);
        if (!children_[i]) {
            char text[1024];
            std::snprintf(text, sizeof text, CliTextOf(CliText::LineStartFailed), runs_[i].name.c_str(),
                          error.c_str());
            ConsoleLine(stderr, text);
            runs_[i].status = 1;
            continue;
        }
        Log(LogLevel::Info, "line", "run for adapter %s started", runs_[i].name.c_str());
        openStreams_ += 2;
        readers_.emplace_back([this, i] { ReadStream(i, ChildStream::Output); });
        readers_.emplace_back([this, i] { ReadStream(i, ChildStream::Errors); });
    }
}

void CLineRuns::ReadStream(size_t run, ChildStream stream) {
    CChildProcess& child = *children_[run];
    std::string pending;
    char buffer[4096];
    for (;;) {
        const long n = child.Read(stream, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            Push({run, stream, false, std::move(line)});
            pending.erase(0, end + 1);
        }
        if (pending.size() > kMaxLineBytes) {
            Push({run, stream, false, std::move(pending)});
            pending.clear();
        }
    }
    if (!pending.empty()) Push({run, stream, false, std::move(pending)});
    Push({run, stream, true, {}});
}

void CLineRuns::Push(Event event) {
    {
        std::lock_guard hold(lock_);
        events_.push_back(std::move(event));
    }
    arrived_.notify_one();
}

void CLineRuns::Follow() {
    // This thread alone writes: the runs' lines never cut into each other.
    for (;;) {
        std::deque<Event> taken;
        {
            std::unique_lock hold(lock_);
            if (openStreams_ == 0 && events_.empty()) break;
            arrived_.wait_for(hold, kSignalCheckInterval, [this] { return !events_.empty(); });
            taken.swap(events_);
        }
        for (const Event& e : taken) {
            if (e.end) {
                std::lock_guard hold(lock_);
                --openStreams_;
                continue;
            }
            PassOn(e);
        }
        ForwardSignal();
    }
    for (size_t i = 0; i < runs_.size(); ++i) {
        if (!children_[i]) continue;
        runs_[i].status = children_[i]->Wait();
        Log(LogLevel::Info, "line", "run for adapter %s ended with status %d", runs_[i].name.c_str(),
            runs_[i].status);
    }
}

// Ctrl+C on a terminal reaches the runs by itself (they are of its
// process group); a signal sent to this process alone is passed on, once
// each, so that every run ends between two units as it would on its own.
void CLineRuns::ForwardSignal() {
    const int signal = InterruptSignal();
    if (signal == 0 || signal == forwarded_) return;
    forwarded_ = signal;
    for (auto& child : children_)
        if (child) child->Signal(signal);
}

void CLineRuns::PassOn(const Event& e) {
    LineRun& run = runs_[e.run];
    if (e.stream == ChildStream::Errors) {
        ConsoleLine(stderr, "[" + run.name + "] " + e.line);
        return;
    }
    PassOnOutput(run, e.line);
}

void CLineRuns::PassOnOutput(LineRun& run, const std::string& line) {
    if (!json_) {
        // The run's summary is its units' count: in the run's language,
        // which is this one's.
        unsigned ok = 0, failed = 0, skipped = 0;
        if (std::sscanf(line.c_str(), CliTextOf(CliText::Summary), &ok, &failed, &skipped) == 3) {
            run.summarized = true;
            run.ok = ok;
            run.failed = failed;
            run.skipped = skipped;
        }
        ConsoleLine(stdout, "[" + run.name + "] " + line);
        return;
    }
    const CliJson in = CliJson::parse(line, nullptr, false);
    CliJson out;
    out["adapter"] = run.name;
    if (!in.is_object()) {
        // Not the run's JSON: passed on as its text all the same.
        out["type"] = "output";
        out["text"] = line;
        CliJsonPrint(out);
        return;
    }
    for (const auto& item : in.items())
        if (item.key() != "adapter") out[item.key()] = item.value();
    const auto type = in.find("type");
    if (type != in.end() && type->is_string() && type->get<std::string>() == "summary") {
        run.summarized = true;
        run.ok = CountOf(in, "ok");
        run.failed = CountOf(in, "failed");
        run.skipped = CountOf(in, "skipped");
    }
    CliJsonPrint(out);
}
