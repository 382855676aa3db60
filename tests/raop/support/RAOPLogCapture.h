/*
 * Captures the messages the shared DiagnosticLogger writes to its system log so that tests can
 * search them. install hands the logger a capture and returns the same object; writes and reads
 * take one lock, so they may come from different threads.
 */
#pragma once

#include "core/DiagnosticLogger.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::test {

// Collects the logger's lines while a test runs ("E " or "I " before each message); restores the
// default sink when it goes.
class RAOPLogCapture final : public LogSink {
public:
    static std::shared_ptr<RAOPLogCapture> install()
    {
        auto capture = std::make_shared<RAOPLogCapture>();
        DiagnosticLogger::shared().setSink(capture);
        return capture;
    }

    // Dropped, so that lines_ holds system log messages only.
    void writeConsoleLine(std::string_view) override { }
    void writeSystemLog(LogCategory, std::string_view message, bool isError) override
    {
        std::lock_guard guard(lock_);
        lines_.push_back((isError ? "E " : "I ") + std::string(message));
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard guard(lock_);
        return lines_;
    }
    // Counts lines, not occurrences: a line holding the text twice adds 1. The "E " or "I " prefix
    // is searched too.
    std::size_t count(std::string_view text) const
    {
        std::lock_guard guard(lock_);
        return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }
    bool contains(std::string_view text) const { return count(text) > 0; }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// Clears the sink on scope exit, including when a test returns early.
struct RAOPLogSinkReset {
    ~RAOPLogSinkReset() { DiagnosticLogger::shared().setSink(nullptr); }
};

} // namespace tandrel::test
