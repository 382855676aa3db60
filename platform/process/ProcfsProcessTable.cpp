/*
 * Reads processes from a procfs tree: numeric folder names give the pids, and a folder's stat
 * file, owner and exe link give the record. info() and parentPid() both go through statRecord()
 * and parseStat(), so a malformed stat counts as no process. The files are read one after the
 * other, and a process may end in between: without its stat there is no record, while an
 * unreadable exe link only leaves the path empty.
 */
#include "platform/process/ProcfsProcessTable.h"

#include "platform/file/SmallFileReader.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <sys/stat.h>
#include <system_error>

namespace tandrel {

namespace {

template <class Int> std::optional<Int> parseInteger(std::string_view text)
{
    Int value {};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12a", "self" and "" give none, and so does a value too
    // large for Int.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

ProcfsProcessTable::ProcfsProcessTable(std::filesystem::path root)
    : root_(std::move(root))
{
}

std::optional<ProcfsProcessTable::StatRecord> ProcfsProcessTable::parseStat(std::string_view text)
{
    // From the first '(' to the last ')': "7 (a) b) S 1 ..." gives the name "a) b" and leaves " S
    // 1 ..." for the fields.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;

    StatRecord record;
    record.name = std::string(text.substr(open + 1, close - open - 1));

    // Fields after the name, counted from the state (the third field of the record).
    std::vector<std::string_view> fields;
    std::string_view rest = text.substr(close + 1);
    // Stops at 20 fields, as the start time is the last one needed.
    while (!rest.empty() && fields.size() < 20) {
        const auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        const auto end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // The state, field 3, has index 0, so field n is at n - 3: 4 becomes 1, and 22 becomes 19.
    constexpr std::size_t kParentPid = 1; // field 4
    constexpr std::size_t kStartTime = 19; // field 22
    if (fields.size() <= kStartTime)
        return std::nullopt;
    auto parent = parseInteger<std::int32_t>(fields[kParentPid]);
    auto start = parseInteger<std::uint64_t>(fields[kStartTime]);
    if (!parent || !start || *parent < 0)
        return std::nullopt;
    record.parentPid = *parent;
    record.startTime = *start;
    return record;
}

std::vector<ProcfsProcessTable::Entry> ProcfsProcessTable::entries() const
{
    std::vector<Entry> result;
    DIR* directory = ::opendir(root_.c_str());
    // A root that can't be opened looks the same as one without processes: an empty list.
    if (!directory)
        return result;
    // readdir(3) rather than a directory_iterator: the inode comes with the name, at no cost.
    while (const dirent* item = ::readdir(directory)) {
        // Drops the entries that are no process, such as "self" or "meminfo".
        if (auto pid = parseInteger<std::int32_t>(item->d_name); pid && *pid > 0)
            result.push_back(Entry { *pid, item->d_ino });
    }
    ::closedir(directory);
    // readdir promises no order, but entries() and pids() promise ascending pids.
    std::sort(result.begin(), result.end(), [](const Entry& a, const Entry& b) { return a.pid < b.pid; });
    return result;
}

std::vector<std::int32_t> ProcfsProcessTable::pids() const
{
    std::vector<std::int32_t> result;
    for (const auto& entry : entries())
        result.push_back(entry.pid);
    return result;
}

std::optional<ProcfsProcessTable::StatRecord> ProcfsProcessTable::statRecord(std::int32_t pid) const
{
    if (pid <= 0)
        return std::nullopt;
    auto text = readSmallFile(root_ / std::to_string(pid) / "stat");
    if (!text)
        return std::nullopt;
    return parseStat(*text);
}

std::optional<ProcessInfo> ProcfsProcessTable::info(std::int32_t pid) const
{
    if (pid <= 0)
        return std::nullopt;
    const auto dir = root_ / std::to_string(pid);
    auto record = statRecord(pid);
    if (!record)
        return std::nullopt;

    ProcessInfo info;
    info.pid = pid;
    info.parentPid = record->parentPid;
    info.name = std::move(record->name);
    info.startTime = record->startTime;

    struct stat dirStat { };
    if (::stat(dir.c_str(), &dirStat) == 0)
        info.uid = dirStat.st_uid;

    // With an error code read_symlink does not throw: a kernel thread or another user's process is
    // an ordinary case here.
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(dir / "exe", ec);
    if (!ec) {
        info.executablePath = exe.native();
        // A binary replaced while it runs (a package upgrade) is still the program it was.
        constexpr std::string_view kDeleted = " (deleted)";
        // "/usr/bin/tool (deleted)" becomes "/usr/bin/tool", so the path still matches the
        // program's usual one.
        if (info.executablePath.ends_with(kDeleted))
            info.executablePath.resize(info.executablePath.size() - kDeleted.size());
    }
    return info;
}

std::int32_t ProcfsProcessTable::parentPid(std::int32_t pid) const
{
    auto record = statRecord(pid);
    return record ? record->parentPid : 0;
}

} // namespace tandrel
