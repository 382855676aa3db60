#pragma once

#include "core/Published.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

enum class LogCategory { discovery, capture, dsp, raop, sync };

// "mDNS", "COREAUDIO", "DSP", "RAOP", "SYNC".
std::string_view rawValue(LogCategory category);
std::optional<LogCategory> logCategoryFromRawValue(std::string_view raw);
inline constexpr LogCategory kAllLogCategories[] = {
    LogCategory::discovery, LogCategory::capture, LogCategory::dsp, LogCategory::raop, LogCategory::sync};

struct LogEntry {
    std::string id; // random UUID text
    std::chrono::system_clock::time_point timestamp;
    std::string formattedTime; // "HH:mm:ss.SSS", local time, as on the console line
    LogCategory category;
    std::string message;
    bool isError = false;

    bool operator==(const LogEntry&) const = default;
};

// Where a log line goes besides the in-memory list. The default sink writes the console line to
// standard output and the message to syslog (ident "com.quillmarsh.Tandrel", the line starting
// with the category "Engine"); tests install their own to read what was written.
class LogSink {
public:
    virtual ~LogSink() = default;
    // One whole line, newline included, written with one call and flushed.
    virtual void writeConsoleLine(std::string_view line) = 0;
    virtual void writeSystemLog(LogCategory category, std::string_view message, bool isError) = 0;
};

// The program's one logger. log() may be called from any thread and never waits for the main
// thread; `entries` is read and written on the main thread only (each line is appended there
// through the main queue, in the order the calls posted them) and keeps the newest 250.
class DiagnosticLogger : public std::enable_shared_from_this<DiagnosticLogger> {
public:
    static constexpr std::size_t maxEntries = 250;

    static DiagnosticLogger& shared();

    // Every output carries escapedMessage(message).
    void log(LogCategory category, std::string_view message, bool isError = false);
    // Empties `entries` on the main thread, after the lines already posted.
    void clear();

    // Main thread only; only the logger changes it.
    const Published<std::vector<LogEntry>>& entries() const { return entries_; }

    // Replaces the sink (tests); nullptr restores the default one. Any thread.
    void setSink(std::shared_ptr<LogSink> sink);

    // "[14:03:27.512] [RAOP] ▸ message"; the marker is "❌" for an error.
    static std::string consoleLine(std::string_view formattedTime, LogCategory category, std::string_view message,
                                   bool isError);
    static std::string formatTime(std::chrono::system_clock::time_point time);
    // A message as every output carries it. Messages quote text from outside (a receiver's answer,
    // a corrupt settings file), so a control character or a byte that is not UTF-8 could forge
    // lines or break the list, and an invisible one hide what the line says: C0 controls and DEL
    // become "\n", "\r", "\t" or "\xHH", the other controls and invisible characters (escapedText)
    // "\u0085", "\u200B" or "\U000E0001", and each byte of an invalid UTF-8 sequence "\xHH".
    static std::string escapedMessage(std::string_view message);
    // The message with each path under `home` written from "~" ("/home/ana/.config" becomes
    // "~/.config"), so that lines handed to support do not carry the user's home. Only whole path
    // components match: "/home/anabel" stays as it is. Nothing changes for an empty home or "/".
    static std::string withHomeAbbreviated(std::string_view message, std::string_view home);

    // The home folder that log lines abbreviate; $HOME (or the password database's) at start-up.
    // Any thread.
    void setHomeDirectory(std::string home);

private:
    DiagnosticLogger();

    Published<std::vector<LogEntry>> entries_; // main thread only
    std::mutex sinkLock_;
    std::shared_ptr<LogSink> sink_;     // guarded by sinkLock_
    std::string homeDirectory_;         // guarded by sinkLock_
};

} // namespace tandrel
