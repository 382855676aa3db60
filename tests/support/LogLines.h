#pragma once

#include "core/DiagnosticLogger.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::testing {

// Collects the logger's lines while a test runs, "E " or "I " before each message, and when each
// was written (the logger hands it over from the thread that logs, at once). Any thread, takes
// `lock_`.
class LogLines final : public LogSink {
public:
    // Makes a collector the logger's sink; pair it with a LogSinkReset so the default sink returns.
    static std::shared_ptr<LogLines> install()
    {
        auto lines = std::make_shared<LogLines>();
        DiagnosticLogger::shared().setSink(lines);
        return lines;
    }

    void writeConsoleLine(std::string_view) override { }
    void writeSystemLog(LogCategory, std::string_view message, bool isError) override
    {
        std::lock_guard guard(lock_);
        lines_.push_back((isError ? "E " : "I ") + std::string(message));
        times_.push_back(Clock::now());
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard guard(lock_);
        return lines_;
    }
    // Lines that contain `fragment`.
    std::size_t count(std::string_view fragment) const
    {
        std::lock_guard guard(lock_);
        return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(),
            [&](const std::string& line) { return line.find(fragment) != std::string::npos; }));
    }
    bool contains(std::string_view fragment) const { return count(fragment) > 0; }
    void clear()
    {
        std::lock_guard guard(lock_);
        lines_.clear();
        times_.clear();
    }

    using Clock = std::chrono::steady_clock;
    // When the first line that contains `fragment` and was written at `since` or later was written.
    std::optional<Clock::time_point> firstAt(std::string_view fragment, Clock::time_point since = {}) const
    {
        std::lock_guard guard(lock_);
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (times_[i] >= since && lines_[i].find(fragment) != std::string::npos)
                return times_[i];
        }
        return std::nullopt;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    std::vector<Clock::time_point> times_; // of each line
};

// Puts the default sink back when it goes.
struct LogSinkReset {
    ~LogSinkReset() { DiagnosticLogger::shared().setSink(nullptr); }
};

} // namespace tandrel::testing
