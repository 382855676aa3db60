#pragma once

#include "platform/process/ProcessTable.h"

#include <filesystem>
#include <string_view>

namespace tandrel {

// The process table read from procfs. The root is a parameter so that tests can point it at a
// tree of their own; every read is a fresh look at the files, nothing is cached.
class ProcfsProcessTable final : public ProcessTable {
public:
    explicit ProcfsProcessTable(std::filesystem::path root = "/proc");

    // A process's entry in the listing: its pid and the inode of its folder. procfs makes the
    // folder anew for a new process, so a pid whose inode changed may be another process (or the
    // same one, when the kernel dropped and remade the folder: its start time tells).
    struct Entry {
        std::int32_t pid = 0;
        std::uint64_t inode = 0;
    };
    // One listing of the root, in ascending pid order; reads no process's files.
    std::vector<Entry> entries() const;

    std::vector<std::int32_t> pids() const override;
    std::optional<ProcessInfo> info(std::int32_t pid) const override;
    std::int32_t parentPid(std::int32_t pid) const override;

    const std::filesystem::path& root() const { return root_; }

    struct StatRecord {
        std::string name;
        std::int32_t parentPid = 0;
        std::uint64_t startTime = 0;
    };
    // Parses the text of <root>/<pid>/stat: "pid (comm) state ppid ... starttime ...".
    // The command name may itself contain ") " so the name ends at the last ')'.
    static std::optional<StatRecord> parseStat(std::string_view text);
    // The parsed <root>/<pid>/stat, or none.
    std::optional<StatRecord> statRecord(std::int32_t pid) const;

private:
    std::filesystem::path root_;
};

} // namespace tandrel
