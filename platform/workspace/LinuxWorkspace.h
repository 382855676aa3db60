#pragma once

#include "platform/process/ProcessRecordCache.h"
#include "platform/workspace/DesktopEntryIndex.h"
#include "platform/workspace/Workspace.h"

#include <chrono>
#include <map>
#include <sys/types.h>
#include <unistd.h>

namespace tandrel {

class DispatchTimer;
class SerialQueue;

// The running applications of this user's desktop session, from procfs and the desktop entries
// (see RunningApplication for how a process maps to an application). Every process of the user
// that has an executable is listed; those that belong to a desktop entry carry its id, name,
// icon and file. The list puts the regular applications first, then the rest, each by pid, so
// that "the first application with this identifier" is the application itself rather than one
// of its helper processes.
//
// Launch and termination notices cover regular applications; procfs has no event for them, so
// they come from a poll on "com.quillmarsh.Tandrel.Workspace" that runs while anyone observes.
// The process records are kept between listings (ProcessRecordCache): a poll over an unchanged
// process table lists procfs and reads no process's files.
// Any thread; notices on the main queue.
class LinuxWorkspace final : public Workspace, public std::enable_shared_from_this<LinuxWorkspace> {
public:
    struct Options {
        std::filesystem::path procRoot = "/proc";
        std::vector<std::filesystem::path> applicationFolders = DesktopEntryIndex::defaultApplicationFolders();
        std::vector<std::filesystem::path> searchPath = DesktopEntryIndex::defaultSearchPath();
        std::string language = DesktopEntry::currentLanguage();
        uid_t uid = ::getuid();
        std::chrono::milliseconds noticeInterval { 1000 };
    };

    static std::shared_ptr<LinuxWorkspace> create(Options options);
    static std::shared_ptr<LinuxWorkspace> create() { return create(Options {}); }
    ~LinuxWorkspace() override;

    std::vector<RunningApplication> runningApplications() const override;
    std::optional<ApplicationIcon> iconForFile(const std::string& path) const override;

private:
    explicit LinuxWorkspace(Options options);
    void observationChanged(bool active) override;
    void pollNotices();
    // Caller holds lock_. Rescans the desktop entries when a folder changed since the last scan.
    void refreshIndexLocked() const;
    std::string launchedDesktopFile(std::int32_t pid) const;

    struct Membership {
        std::uint64_t startTime = 0;
        std::string executablePath; // an exec keeps the pid and start time, not the program
        const DesktopEntry* entry = nullptr; // into index_, reset with it
    };

    const Options options_;

    mutable std::mutex lock_;
    mutable ProcessRecordCache processes_;
    mutable DesktopEntryIndex index_;
    mutable std::vector<std::optional<std::filesystem::file_time_type>> folderStamps_;
    mutable bool indexed_ = false;
    mutable std::map<std::int32_t, Membership> memberships_;

    std::mutex noticeLock_;
    std::shared_ptr<SerialQueue> noticeQueue_;
    std::shared_ptr<DispatchTimer> noticeTimer_;
    std::uint64_t noticeGeneration_ = 0;
    std::optional<std::map<std::int32_t, RunningApplication>> lastRegular_; // none until a baseline is taken
};

} // namespace tandrel
