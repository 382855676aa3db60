/*
 * Finds the running application behind a process by trying four kinds of evidence in turn: the
 * process's own record and enclosing bundle, its chain of parents, the display name of a
 * web-content helper, and last the bundle identifier. The first match ends the search and is
 * returned as a copy of its entry in the caller's list. Nothing is kept between calls, so the
 * answer is as fresh as the list and process table passed in.
 */
#include "capture/RootApplicationResolver.h"

#include "core/AsciiCase.h"

#include <array>
#include <set>

namespace tandrel {

namespace {

// An empty identifier counts as none.
bool hasIdentifier(const RunningApplication& app)
{
    return app.bundleIdentifier && !app.bundleIdentifier->empty();
}

// The result points into `apps`, so it holds only while that vector is unchanged.
const RunningApplication* applicationWithPID(const std::vector<RunningApplication>& apps, std::int32_t pid)
{
    for (const auto& app : apps) {
        if (app.processIdentifier == pid)
            return &app;
    }
    return nullptr;
}

} // namespace

std::int32_t RootApplicationResolver::getParentPID(std::int32_t pid, const ProcessTable& processes)
{
    return processes.parentPid(pid);
}

std::string RootApplicationResolver::normalizeHelperBundleID(std::string_view bundleID)
{
    static constexpr std::array<std::string_view, 9> kSuffixes = { ".helper.renderer", ".helper.gpu", ".helper.plugin",
        ".helper.alerts", ".helper", ".modulehost", ".notificationcenter", ".xpc", ".webcontent" };
    std::string current(bundleID);
    // Each suffix is tried once, in list order, so stacked suffixes come off only in that order:
    // "a.xpc.helper" becomes "a", while "a.helper.xpc" stops at "a.helper".
    for (auto suffix : kSuffixes) {
        if (asciiLowercased(current).ends_with(suffix))
            current.resize(current.size() - suffix.size());
    }
    return current;
}

std::optional<RunningApplication> RootApplicationResolver::resolveRootApplication(std::int32_t pid,
    std::string_view rawBundleID, const std::vector<RunningApplication>& runningApps, const ProcessTable& processes)
{
    // 1. The process's own application record.
    const RunningApplication* directOwner = applicationWithPID(runningApps, pid);
    if (directOwner) {
        if (directOwner->isRegular && hasIdentifier(*directOwner))
            return *directOwner;
        // A helper bundle nested in its application's bundle: the outermost bundle owns it.
        if (directOwner->bundlePath) {
            const std::string& path = *directOwner->bundlePath;
            // The first ".app/" marks the outermost bundle: in
            // "/Applications/A.app/Contents/B.app" it is found at 15, and the first 19 characters
            // give "/Applications/A.app". A path that merely ends in ".app" has no match and goes
            // on to the next step.
            if (auto at = path.find(".app/"); at != std::string::npos) {
                const std::string outer = path.substr(0, at + 4);
                for (const auto& app : runningApps) {
                    // This match does not ask for a regular application, unlike the others.
                    if (app.bundlePath == outer)
                        return app;
                }
            }
        }
    }

    // 2. The nearest regular ancestor, at most 8 processes up.
    std::set<std::int32_t> visited;
    // The walk begins with the process itself, which counts towards the eight. It ends at process
    // 1, at the 0 of an unknown parent, or at a process already visited, so a loop in the parent
    // links cannot trap it.
    for (std::int32_t p = pid; p > 1 && !visited.contains(p) && visited.size() < 8;) {
        visited.insert(p);
        if (const auto* app = applicationWithPID(runningApps, p); app && app->isRegular && hasIdentifier(*app))
            return *app;
        p = getParentPID(p, processes);
    }

    // 3. Web-content helpers carry their application's name with a suffix.
    if (directOwner && asciiLowercased(rawBundleID).starts_with("com.apple.webkit") && directOwner->localizedName) {
        static constexpr std::array<std::string_view, 4> kNameSuffixes
            = { " Graphics and Media", " Graphismes et multimédia", " Web Content", " Contenu web" };
        const std::string& name = *directOwner->localizedName;
        for (auto suffix : kNameSuffixes) {
            if (!name.ends_with(suffix))
                continue;
            // "Foo Web Content" gives "Foo", which must equal a regular application's name
            // exactly, case included.
            const std::string base = name.substr(0, name.size() - suffix.size());
            for (const auto& app : runningApps) {
                if (app.isRegular && app.localizedName == base)
                    return app;
            }
        }
    }

    // 4. The identifier without its helper suffix.
    const std::string key = asciiLowercased(normalizeHelperBundleID(rawBundleID));
    // An empty key would otherwise match an application whose identifier is empty.
    if (key.empty())
        return std::nullopt;
    for (const auto& app : runningApps) {
        if (app.isRegular && app.bundleIdentifier && asciiLowercased(*app.bundleIdentifier) == key)
            return app;
    }
    return std::nullopt;
}

} // namespace tandrel
