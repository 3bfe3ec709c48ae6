#include "support/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "support/printable_text.h"

namespace {

// The sink is swapped under a lock and called through a shared copy, so a
// line being written while the sink is replaced still has a valid target.
std::mutex sinkLock;
std::shared_ptr<const LogSink> currentSink;
std::atomic<int> maxEnabled{-1};

// A longer line is cut: the log is for people, and a bounded line keeps a
// hostile peer's text from growing it without limit.
constexpr size_t kMaxLineBytes = 4096;

}  // namespace

void LogSetSink(LogSink sink, LogLevel maxLevel) {
    std::shared_ptr<const LogSink> next;
    if (sink) next = std::make_shared<const LogSink>(std::move(sink));
    std::lock_guard hold(sinkLock);
    currentSink = std::move(next);
    maxEnabled = currentSink ? static_cast<int>(maxLevel) : -1;
}

bool LogEnabled(LogLevel level) { return static_cast<int>(level) <= maxEnabled.load(std::memory_order_relaxed); }

void Log(LogLevel level, const char* area, const char* format, ...) {
    if (!LogEnabled(level)) return;
    std::shared_ptr<const LogSink> sink;
    {
        std::lock_guard hold(sinkLock);
        sink = currentSink;
    }
    if (!sink) return;
    char text[kMaxLineBytes];
    int prefix = std::snprintf(text, sizeof text, "%s: ", area ? area : "tarvel");
    if (prefix < 0) prefix = 0;
    if (static_cast<size_t>(prefix) >= sizeof text) prefix = static_cast<int>(sizeof text) - 1;
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + prefix, sizeof text - static_cast<size_t>(prefix), format, args);
    va_end(args);
    // A file name, an account or a service's text quoted in a line could
    // otherwise forge a line of its own or rewrite the terminal the log is
    // written to.
    (*sink)(level, CMPrintableText(text));
}
