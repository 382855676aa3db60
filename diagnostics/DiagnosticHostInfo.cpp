/*
 * Reads the host facts from the running system at each call and caches none of them. A name,
 * kernel release or program path that cannot be read becomes a fallback or is left out, so callers
 * see no error.
 */
#include "diagnostics/DiagnosticHostInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tandrel {

namespace {

// PRETTY_NAME's value, its shell quotes removed; "Linux" when the file or the key is missing.
std::string prettyName(const std::string& osReleasePath)
{
    std::ifstream in(osReleasePath);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("PRETTY_NAME="))
            continue;
        auto value = line.substr(12);
        // A lone quote is both front and back; the size check leaves it as it stands.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // An empty value does not end the search, as a later PRETTY_NAME line may still supply
        // one.
        if (!value.empty())
            return value;
    }
    return "Linux";
}

} // namespace

SystemDiagnosticHostInfo::SystemDiagnosticHostInfo(std::shared_ptr<WallClock> clock, std::string osReleasePath)
    : clock_(std::move(clock)), osReleasePath_(std::move(osReleasePath))
{
}

std::string SystemDiagnosticHostInfo::osVersion() const
{
    auto text = prettyName(osReleasePath_);
    utsname names {};
    if (::uname(&names) == 0)
        text += std::string(" ") + names.release;
    return text;
}

std::string SystemDiagnosticHostInfo::bundlePath() const
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::int32_t SystemDiagnosticHostInfo::processID() const
{
    return static_cast<std::int32_t>(::getpid());
}

} // namespace tandrel
