#pragma once

#include "core/DiagnosticLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tandrel::testing {

// A fresh directory under the system's temporary directory, removed with its contents.
class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tandrel-defaults-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Names in the directory, sorted.
inline std::vector<std::string> listDirectory(const std::filesystem::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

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
