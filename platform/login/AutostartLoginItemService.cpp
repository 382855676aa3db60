/*
 * Makes the program start at login by writing, reading and deleting one desktop entry in the
 * autostart folder. The file is the only record: status() reads it again on each call, so a change
 * made by the desktop shows at once. registerItem() builds the text in two layers, first quoting
 * the executable as an Exec argument and then escaping the result as a file value, and puts it in
 * place by a rename.
 */
#include "platform/login/AutostartLoginItemService.h"

#include "platform/workspace/DesktopEntry.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tandrel {
namespace {

Error loginError(const std::string& step, const std::error_code& error)
{
    return Error{std::string(AutostartLoginItemService::kErrorDomain), error.value(), step + ": " + error.message()};
}

// Characters that make an Exec argument need quotes.
constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#()`";
// Inside quotes these four take a backslash.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

// The string escapes of a desktop-file value.
std::string escapedValue(std::string_view value)
{
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::filesystem::path AutostartLoginItemService::defaultAutostartDirectory()
{
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / "autostart";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config" / "autostart";
    return {};
}

std::filesystem::path AutostartLoginItemService::runningExecutable()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

AutostartLoginItemService::AutostartLoginItemService(
    std::filesystem::path autostartDirectory, std::filesystem::path executable)
    : directory_(std::move(autostartDirectory))
    , entryPath_(directory_ / kFileName)
    , executable_(std::move(executable))
{
}

LoginItemStatus AutostartLoginItemService::status() const
{
    std::ifstream file(entryPath_);
    if (!file)
        return LoginItemStatus::notRegistered;
    std::ostringstream text;
    text << file.rdbuf();
    auto entry = DesktopEntry::parse(text.str(), "");
    return entry && !entry->hidden ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
}

Status AutostartLoginItemService::registerItem()
{
    if (directory_.empty())
        return Error{std::string(kErrorDomain), ENOENT, "No folder for autostart entries (no home directory)."};
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error)
        return loginError("create " + directory_.string(), error);

    // A reader never sees a half-written entry: the text goes to a sibling file first.
    const auto temporary = std::filesystem::path(entryPath_.string() + ".tmp");
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << entryText(executable_);
        // Closing flushes the buffer, so a full disk may show up only here; testing the stream
        // before the close would miss it. The stream keeps no error code, hence the general
        // io_error.
        out.close();
        if (!out) {
            std::filesystem::remove(temporary, error);
            return loginError("write " + temporary.string(), std::make_error_code(std::errc::io_error));
        }
    }
    std::filesystem::rename(temporary, entryPath_, error);
    if (error) {
        // A separate code, so that the clean-up does not overwrite the rename's error, which is
        // the one to report.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return loginError("rename to " + entryPath_.string(), error);
    }
    return {};
}

Status AutostartLoginItemService::unregisterItem()
{
    std::error_code error;
    // A missing file makes remove return false without setting an error, so unregistering twice
    // succeeds.
    std::filesystem::remove(entryPath_, error);
    if (error)
        return loginError("remove " + entryPath_.string(), error);
    return {};
}

std::string AutostartLoginItemService::entryText(const std::filesystem::path& executable)
{
    // A reader undoes the file escapes first and the quoting second, so they are applied the other
    // way round: /opt/a$b becomes "/opt/a\$b", quotes included, and then "/opt/a\\$b" in the file.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tandrel\n"
           "Exec="
        + escapedValue(quotedExecArgument(executable.string()))
        + "\n"
          "Terminal=false\n"
          "X-GNOME-Autostart-enabled=true\n";
}

std::string AutostartLoginItemService::quotedExecArgument(std::string_view argument)
{
    // The four characters that take a backslash are all in kReservedInExec, so an argument holding
    // one of them is quoted. An empty argument becomes a pair of quotes, or it would vanish from
    // the command line.
    const bool needsQuotes = argument.empty() || argument.find_first_of(kReservedInExec) != std::string_view::npos;
    std::string out;
    if (needsQuotes)
        out += '"';
    for (char c : argument) {
        // A percent sign starts a field code in Exec, so it is doubled with or without quotes: 50%
        // gives 50%%.
        if (c == '%')
            out += "%%";
        else if (needsQuotes && kEscapedInQuotes.find(c) != std::string_view::npos)
            out += std::string{'\\', c};
        else
            out += c;
    }
    if (needsQuotes)
        out += '"';
    return out;
}

} // namespace tandrel
