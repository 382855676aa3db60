/*
 * Lists one user's running applications by joining the process table with the desktop entries,
 * finds icons for files, and reports launches and terminations by polling. runningApplications()
 * refreshes the index if the folders changed, then matches each process to an entry and caches the
 * result; pollNotices() compares two such lists. lock_ guards the index and the cached matches,
 * noticeLock_ the polling state. observationChanged() takes lock_ while it holds noticeLock_, so
 * code that holds lock_ must not take noticeLock_.
 */
#include "platform/workspace/LinuxWorkspace.h"

#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/file/SmallFileReader.h"

#include <iterator>

namespace tandrel {

namespace fs = std::filesystem;

// The object has to be owned by a shared_ptr, because observationChanged() uses weak_from_this().
std::shared_ptr<LinuxWorkspace> LinuxWorkspace::create(Options options)
{
    return std::shared_ptr<LinuxWorkspace>(new LinuxWorkspace(std::move(options)));
}

LinuxWorkspace::LinuxWorkspace(Options options)
    : options_(std::move(options))
    , processes_(options_.procRoot)
{
}

LinuxWorkspace::~LinuxWorkspace()
{
    std::lock_guard guard(noticeLock_);
    if (noticeTimer_)
        noticeTimer_->cancel();
}

// Call with lock_ held. Scans again when the modification time of an applications folder differs
// from the last scan; a folder without a readable time counts as none, so one that appears or
// vanishes is noticed too.
void LinuxWorkspace::refreshIndexLocked() const
{
    // The times are read before the scan: a folder that changes during it then differs at the next
    // call and is scanned again.
    std::vector<std::optional<fs::file_time_type>> stamps;
    for (const auto& folder : options_.applicationFolders) {
        std::error_code ec;
        auto stamp = fs::last_write_time(folder, ec);
        stamps.push_back(ec ? std::nullopt : std::optional(stamp));
    }
    if (indexed_ && stamps == folderStamps_)
        return;
    index_ = DesktopEntryIndex::scan(options_.applicationFolders, options_.language, options_.searchPath);
    folderStamps_ = std::move(stamps);
    indexed_ = true;
    memberships_.clear(); // they point into the old index
}

std::string LinuxWorkspace::launchedDesktopFile(std::int32_t pid) const
{
    // GLib-based launchers leave the desktop file in the environment, with the pid it was meant
    // for: children inherit the variable, so it only counts for that very process.
    auto text = readSmallFile(options_.procRoot / std::to_string(pid) / "environ");
    if (!text)
        return {};
    std::string_view rest = *text;
    std::string_view file;
    std::string_view forPid;
    while (!rest.empty()) {
        auto end = rest.find('\0');
        auto variable = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // The '=' is part of both prefixes, so the longer name cannot pass for the shorter one.
        constexpr std::string_view kFile = "GIO_LAUNCHED_DESKTOP_FILE=";
        constexpr std::string_view kPid = "GIO_LAUNCHED_DESKTOP_FILE_PID=";
        if (variable.starts_with(kFile))
            file = variable.substr(kFile.size());
        else if (variable.starts_with(kPid))
            forPid = variable.substr(kPid.size());
    }
    // If process 100 was launched from the file and starts process 200, both carry the pid 100 in
    // their environment, and the file counts for 100 alone.
    if (file.empty() || forPid != std::to_string(pid))
        return {};
    return std::string(file);
}

std::vector<RunningApplication> LinuxWorkspace::runningApplications() const
{
    std::lock_guard guard(lock_);
    refreshIndexLocked();

    struct Found {
        ProcessInfo info;
        const DesktopEntry* entry;
    };
    std::map<std::int32_t, Found> found;
    for (const auto& [pid, info] : processes_.look()) {
        if (info.uid != options_.uid || info.executablePath.empty())
            continue;
        auto cached = memberships_.find(pid);
        // A pid can be reused, which shows in the start time, and a process can replace its
        // program by exec, which shows in the path. Either one makes the cached match stale.
        if (cached == memberships_.end() || cached->second.startTime != info.startTime
            || cached->second.executablePath != info.executablePath) {
            Membership membership { info.startTime, info.executablePath,
                index_.match(info.executablePath, launchedDesktopFile(pid)) };
            cached = memberships_.insert_or_assign(pid, std::move(membership)).first;
        }
        found.emplace(pid, Found { info, cached->second.entry });
    }
    // Forgets the processes that are gone, so that the cache does not grow with each pid ever
    // seen.
    std::erase_if(memberships_, [&](const auto& item) { return !found.contains(item.first); });

    std::vector<RunningApplication> regular;
    std::vector<RunningApplication> others;
    // A second pass, because looking up a parent needs the complete map: a parent's pid may be
    // higher than its child's.
    for (const auto& [pid, process] : found) {
        RunningApplication app;
        app.processIdentifier = pid;
        if (const auto* entry = process.entry) {
            app.bundleIdentifier = entry->id;
            app.localizedName = entry->name;
            if (entry->icon)
                app.icon = ApplicationIcon { *entry->icon };
            app.bundlePath = entry->file.native();
            // Helper processes of an application are not regular. With 100 starting 101 and 101
            // starting 102, all of one displayed entry, only 100 is regular.
            auto parent = found.find(process.info.parentPid);
            const bool childOfSameEntry = parent != found.end() && parent->second.entry == entry;
            app.isRegular = !entry->noDisplay && !childOfSameEntry;
        } else {
            const auto name = fs::path(process.info.executablePath).filename().native();
            app.bundleIdentifier = name;
            app.localizedName = name;
            app.bundlePath = process.info.executablePath;
        }
        (app.isRegular ? regular : others).push_back(std::move(app));
    }
    // Regular applications come first; within both groups the order is by ascending pid, as in the
    // map.
    regular.insert(regular.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
    return regular;
}

std::optional<ApplicationIcon> LinuxWorkspace::iconForFile(const std::string& path) const
{
    {
        // The scope ends before the file below is read, so other callers need not wait for that.
        // An indexed file is answered from the index even when it has no icon; the parsing below
        // serves desktop files that the index does not list.
        std::lock_guard guard(lock_);
        refreshIndexLocked();
        if (const auto* entry = index_.entryForFile(path))
            return entry->icon ? std::optional(ApplicationIcon { *entry->icon }) : std::nullopt;
    }
    if (!path.ends_with(".desktop"))
        return std::nullopt;
    auto text = readSmallFile(path);
    if (!text)
        return std::nullopt;
    auto entry = DesktopEntry::parse(*text, options_.language);
    if (!entry || !entry->icon)
        return std::nullopt;
    return ApplicationIcon { *entry->icon };
}

void LinuxWorkspace::observationChanged(bool active)
{
    // Held until the timer is scheduled, so a poll cannot compare against a baseline that is half
    // set up.
    std::lock_guard guard(noticeLock_);
    // Makes a poll already under way drop its result, since the generation it noted no longer
    // matches.
    ++noticeGeneration_;
    lastRegular_.reset();
    if (!active) {
        if (noticeTimer_)
            noticeTimer_->cancel();
        return;
    }
    // The baseline is taken here, so that everything launched once the observer is in place
    // is reported.
    std::map<std::int32_t, RunningApplication> baseline;
    for (auto& app : runningApplications()) {
        if (app.isRegular)
            baseline.emplace(app.processIdentifier, std::move(app));
    }
    lastRegular_ = std::move(baseline);
    // The queue and the timer are made at the first observation and used again by later ones.
    if (!noticeQueue_)
        noticeQueue_ = SerialQueue::create("com.quillmarsh.Tandrel.Workspace");
    if (!noticeTimer_) {
        // The timer belongs to this object, so a strong pointer in its handler would keep the
        // object alive for good.
        noticeTimer_ = DispatchTimer::create(noticeQueue_, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->pollNotices();
        });
    }
    noticeTimer_->schedule(options_.noticeInterval, options_.noticeInterval);
}

void LinuxWorkspace::pollNotices()
{
    // Noted before the processes are listed. The listing runs without noticeLock_, so observation
    // may stop or restart meanwhile, and the comparison below detects it.
    std::uint64_t generation;
    {
        std::lock_guard guard(noticeLock_);
        generation = noticeGeneration_;
    }
    std::map<std::int32_t, RunningApplication> current;
    for (auto& app : runningApplications()) {
        if (app.isRegular)
            current.emplace(app.processIdentifier, std::move(app));
    }

    // Gathered under the lock but posted after its release, so that whatever a notice sets off may
    // take noticeLock_ again.
    std::vector<std::pair<Notice, RunningApplication>> notices;
    {
        std::lock_guard guard(noticeLock_);
        if (generation != noticeGeneration_ || !lastRegular_)
            return; // observation stopped or restarted meanwhile
        // Terminations first: a pid taken over by another application ends one and starts the other.
        for (const auto& [pid, app] : *lastRegular_) {
            auto now = current.find(pid);
            if (now == current.end() || now->second.bundleIdentifier != app.bundleIdentifier)
                notices.emplace_back(Notice::didTerminateApplication, app);
        }
        // If pid 500 goes from id "a" to id "b", the loop above has added the termination of "a"
        // and this one adds the launch of "b".
        for (const auto& [pid, app] : current) {
            auto before = lastRegular_->find(pid);
            if (before == lastRegular_->end() || before->second.bundleIdentifier != app.bundleIdentifier)
                notices.emplace_back(Notice::didLaunchApplication, app);
        }
        lastRegular_ = std::move(current);
    }
    for (auto& [notice, app] : notices)
        postNotice(notice, std::move(app));
}

} // namespace tandrel
