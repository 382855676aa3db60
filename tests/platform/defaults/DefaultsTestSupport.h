/*
 * Gives the tests a view of what the shared logger writes. LogCapture installs a sink of its own
 * when built, and its destructor sets the logger's sink to null, so captures must not overlap: a
 * second one replaces the first, and its end leaves no sink. Lines are added and copied under the
 * sink's mutex, and the counting works on such a copy.
 */
#pragma once

#include "core/DiagnosticLogger.h"
#include "tests/support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tandrel::testing {

// Captures the logger's lines while it lives.
class LogCapture {
public:
    struct Line {
        std::string message;
        bool isError;
    };

    LogCapture() : sink_(std::make_shared<Sink>()) { DiagnosticLogger::shared().setSink(sink_); }
    ~LogCapture() { DiagnosticLogger::shared().setSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const
    {
        std::lock_guard lock(sink_->lock);
        return sink_->lines;
    }
    std::size_t errorsContaining(const std::string& text) const
    {
        auto all = lines();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Line& line) {
            return line.isError && line.message.find(text) != std::string::npos;
        }));
    }
    // The empty text is found in any message, so this counts all error lines.
    std::size_t errorCount() const { return errorsContaining(""); }

private:
    struct Sink final : LogSink {
        void writeConsoleLine(std::string_view) override {}
        void writeSystemLog(LogCategory, std::string_view message, bool isError) override
        {
            std::lock_guard guard(lock);
            lines.push_back({std::string(message), isError});
        }
        std::mutex lock;
        std::vector<Line> lines;
    };
    std::shared_ptr<Sink> sink_;
};

} // namespace tandrel::testing
