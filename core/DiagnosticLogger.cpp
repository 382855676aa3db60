/*
 * Turns each log call into a console line, a syslog message and an entry in a bounded in-memory
 * list. The time stamp, the escaping and both sink writes happen on the calling thread; the entry
 * is then posted to the main queue, which alone touches the list. One mutex guards the sink and
 * the home directory, and it is held just long enough to copy or replace them.
 */
#include "core/DiagnosticLogger.h"

#include "core/StrictUTF8.h"
#include "core/UUID.h"
#include "platform/dispatch/MainQueue.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

namespace tandrel {

namespace {

constexpr std::string_view kErrorMarker = "\u274C";  // ❌
constexpr std::string_view kInfoMarker = "\u25B8";   // ▸

constexpr std::string_view kSystemLogCategory = "Engine";

// The high four bits pick the first digit and the low four the second: 0x1B gives "\x1B".
std::string hexByte(unsigned char value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    return {'\\', 'x', kHex[value >> 4], kHex[value & 0x0F]};
}

// C0 and DEL as a C string writes them; the rest by code point, "\U" and eight digits past the
// BMP so that no digit after it reads as its own.
std::string logEscape(char32_t c)
{
    switch (c) {
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        break;
    }
    if (c < 0x80)
        return hexByte(static_cast<unsigned char>(c));
    // Drops the two-character prefix of the code point's name and keeps the hex digits.
    const std::string digits = codePointName(c).substr(2);
    if (c <= 0xFFFF)
        return "\\u" + digits;
    // Zero-padded on the left to eight digits: the five of E0001 get three zeros, "\U000E0001".
    return "\\U" + std::string(8 - digits.size(), '0') + digits;
}

class StandardSink final : public LogSink {
public:
    StandardSink() { openlog("com.quillmarsh.Tandrel", LOG_PID, LOG_USER); }

    void writeConsoleLine(std::string_view line) override
    {
        // One fwrite keeps the line whole among threads; stdio locks the stream per call.
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

    void writeSystemLog(LogCategory category, std::string_view message, bool isError) override
    {
        // A string_view need not end in a null byte, which "%s" relies on, so the text is copied
        // first. Passing it as an argument keeps a "%" in a message from being read as a format.
        std::string text(message);
        syslog(isError ? LOG_ERR : LOG_INFO, "%s [%s] %s", kSystemLogCategory.data(),
            std::string(rawValue(category)).c_str(), text.c_str());
    }
};

} // namespace

std::string_view rawValue(LogCategory category)
{
    switch (category) {
    case LogCategory::discovery: return "mDNS";
    case LogCategory::capture: return "COREAUDIO";
    case LogCategory::dsp: return "DSP";
    case LogCategory::raop: return "RAOP";
    case LogCategory::sync: return "SYNC";
    }
    return "";
}

std::optional<LogCategory> logCategoryFromRawValue(std::string_view raw)
{
    // Searching through rawValue() keeps both directions in step; a new category must also be
    // added to kAllLogCategories to be found here.
    for (auto category : kAllLogCategories) {
        if (rawValue(category) == raw)
            return category;
    }
    return std::nullopt;
}

DiagnosticLogger& DiagnosticLogger::shared()
{
    // Never destroyed: threads may log while static destructors run. Held by a shared_ptr so
    // that queued main-thread work can hold it weakly.
    static auto* instance = new std::shared_ptr<DiagnosticLogger>(new DiagnosticLogger());
    return **instance;
}

namespace {

std::string currentHomeDirectory()
{
    // An empty HOME counts as unset and falls through to the password database. If that fails too,
    // the empty result turns abbreviation off.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_dir)
        return found->pw_dir;
    return {};
}

} // namespace

DiagnosticLogger::DiagnosticLogger() : sink_(std::make_shared<StandardSink>()), homeDirectory_(currentHomeDirectory()) {}

void DiagnosticLogger::setSink(std::shared_ptr<LogSink> sink)
{
    // A log() call that has already copied the old sink still finishes writing to it after this
    // returns.
    std::lock_guard lock(sinkLock_);
    sink_ = sink ? std::move(sink) : std::make_shared<StandardSink>();
}

std::string DiagnosticLogger::formatTime(std::chrono::system_clock::time_point time)
{
    const auto seconds = std::chrono::system_clock::to_time_t(time);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    // Before 1970 the remainder is negative, so 1000 is added to keep three plain digits: -250
    // becomes 750.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis < 0 ? millis + 1000 : millis));
    return text;
}

std::string DiagnosticLogger::consoleLine(std::string_view formattedTime, LogCategory category,
                                          std::string_view message, bool isError)
{
    std::string line;
    // The fixed parts need at most 20 bytes: 8 of punctuation, spaces and newline, 9 for
    // "COREAUDIO" and 3 for the marker.
    line.reserve(formattedTime.size() + message.size() + 24);
    line += '[';
    line += formattedTime;
    line += "] [";
    line += rawValue(category);
    line += "] ";
    line += isError ? kErrorMarker : kInfoMarker;
    line += ' ';
    line += message;
    line += '\n';
    return line;
}

std::string DiagnosticLogger::escapedMessage(std::string_view message)
{
    return escapedText(message, {logEscape, hexByte});
}

std::string DiagnosticLogger::withHomeAbbreviated(std::string_view message, std::string_view home)
{
    // Trailing slashes go, so that "/home/ana/" matches like "/home/ana". A home of "/" keeps its
    // one character and is turned away below.
    while (home.size() > 1 && home.back() == '/')
        home.remove_suffix(1);
    if (home.size() <= 1)
        return std::string(message);
    std::string out;
    out.reserve(message.size());
    std::size_t position = 0;
    for (std::size_t found; (found = message.find(home, position)) != std::string_view::npos;) {
        const std::size_t end = found + home.size();
        // A path starts the message or follows a separator, and the home must end a component.
        const bool starts = found == 0 || std::string_view(" \t\"'(=:,[<").find(message[found - 1]) != std::string_view::npos;
        const bool ends = end == message.size() || std::string_view("/ \t\"'),;:]>").find(message[end]) != std::string_view::npos;
        out.append(message.substr(position, found - position));
        // With home "/home/ana", "open /home/ana/x" matches from 5 to 14, between a space and a
        // slash, and becomes "open ~/x". A match inside a longer name is copied back unchanged.
        out += starts && ends ? std::string_view("~") : home;
        position = end;
    }
    out.append(message.substr(position));
    return out;
}

void DiagnosticLogger::setHomeDirectory(std::string home)
{
    std::lock_guard lock(sinkLock_);
    homeDirectory_ = std::move(home);
}

void DiagnosticLogger::log(LogCategory category, std::string_view rawMessage, bool isError)
{
    const auto now = std::chrono::system_clock::now();
    auto formatted = formatTime(now);

    std::shared_ptr<LogSink> sink;
    std::string home;
    {
        // Copying the shared_ptr keeps the sink alive if setSink() replaces it meanwhile, and the
        // slow writes run without the lock.
        std::lock_guard lock(sinkLock_);
        sink = sink_;
        home = homeDirectory_;
    }
    // The home is abbreviated first, because escaping could rewrite bytes of the path so that it
    // no longer matched.
    const std::string message = escapedMessage(withHomeAbbreviated(rawMessage, home));
    sink->writeConsoleLine(consoleLine(formatted, category, message, isError));
    sink->writeSystemLog(category, message, isError);

    LogEntry entry{makeUUIDString(), now, std::move(formatted), category, message, isError};
    // The weak pointer works because shared() holds the logger in a shared_ptr; without an owner,
    // weak_from_this() would be empty and the entry dropped.
    mainQueue().async([weak = weak_from_this(), entry = std::move(entry)]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        self->entries_.modify([&](std::vector<LogEntry>& list) {
            list.push_back(std::move(entry));
            // Trims from the front, where the oldest entries are: at 251, one goes.
            if (list.size() > maxEntries)
                list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - maxEntries));
        });
    });
}

void DiagnosticLogger::clear()
{
    // Posted rather than done at once, so that entries still waiting in the queue are appended
    // first and then removed too.
    mainQueue().async([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->entries_.set({});
    });
}

} // namespace tandrel
