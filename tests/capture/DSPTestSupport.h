#pragma once

#include "capture/DSPProcessor.h"
#include "core/DiagnosticLogger.h"
#include "platform/dispatch/ManualMainLoop.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tandrel::testing {

// Keeps the lines the logger writes, from any thread.
class RecordingLogSink final : public LogSink {
public:
    struct Line {
        LogCategory category;
        std::string message;
        bool isError;
    };

    void writeConsoleLine(std::string_view) override { }
    void writeSystemLog(LogCategory category, std::string_view message, bool isError) override
    {
        std::lock_guard guard(mutex_);
        lines_.push_back({ category, std::string(message), isError });
    }
    std::vector<Line> lines() const
    {
        std::lock_guard guard(mutex_);
        return lines_;
    }
    std::size_t errorCount() const
    {
        std::lock_guard guard(mutex_);
        std::size_t count = 0;
        for (const auto& line : lines_)
            count += line.isError ? 1 : 0;
        return count;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

// The test thread is the main thread (published properties live there); log lines are kept.
class DSPTest : public ::testing::Test {
protected:
    DSPTest() { DiagnosticLogger::shared().setSink(logSink_); }
    ~DSPTest() override { DiagnosticLogger::shared().setSink(nullptr); }

    ManualMainLoop mainLoop_;
    std::shared_ptr<RecordingLogSink> logSink_ = std::make_shared<RecordingLogSink>();
};

constexpr std::size_t kFrames = SplitStereoQuantum::kFramesPerQuantum;

// `frames` interleaved frames of one constant value per channel.
inline std::vector<float> constantInput(float left, float right, std::size_t frames = kFrames)
{
    std::vector<float> samples(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[2 * i] = left;
        samples[2 * i + 1] = right;
    }
    return samples;
}

// Processes `count` quanta of the same input and returns the last output.
inline SplitStereoQuantum processRepeatedly(DSPProcessor& dsp, const std::vector<float>& input, int count)
{
    SplitStereoQuantum last;
    for (int i = 0; i < count; ++i)
        last = dsp.processStereoQuantum(input);
    return last;
}

// Smoothing moves the gains by 0.6% per frame; 40 quanta (14,080 frames) leave no trace of the
// starting gain in 16-bit output.
constexpr int kSettleQuanta = 40;

} // namespace tandrel::testing
