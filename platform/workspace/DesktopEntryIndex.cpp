/*
 * Reads the desktop entries of the applications folders into two parallel vectors, and finds the
 * entry that a file or a running executable belongs to. scan() does the costly work once: it
 * parses the files and resolves their programs to canonical paths, so that match() mostly compares
 * strings. Both vectors grow together in scan(), so one position serves for both. The pointers
 * that entryForFile() and match() return point into the index and are good only while its entries
 * stay in place.
 */
#include "platform/workspace/DesktopEntryIndex.h"

#include "core/AsciiCase.h"
#include "platform/file/SmallFileReader.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <unistd.h>

namespace tandrel {

namespace fs = std::filesystem;

namespace {

// The prefix test covers versioned names such as "python3.11"; the other launchers must match in
// full.
bool isLauncher(std::string_view name)
{
    static constexpr std::array<std::string_view, 18> kLaunchers = { "bash", "dash", "env", "fish", "flatpak", "gio",
        "gjs", "java", "node", "perl", "pkexec", "python", "ruby", "sh", "snap", "sudo", "xdg-open", "zsh" };
    if (name.starts_with("python"))
        return true;
    return std::find(kLaunchers.begin(), kLaunchers.end(), name) != kLaunchers.end();
}

// Resolves links in the part of the path that exists and normalizes the rest, so a missing file
// still gives a path to compare. On an error the path stays as given.
std::string canonicalOrSelf(const fs::path& path)
{
    std::error_code ec;
    auto canonical = fs::weakly_canonical(path, ec);
    return ec ? path.native() : canonical.native();
}

// Empty when the program is not found, which match() takes as no path. A name with a slash skips
// the search and is not checked for existence.
std::string resolveProgram(const std::string& program, const std::vector<fs::path>& searchPath)
{
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos)
        return canonicalOrSelf(program);
    for (const auto& folder : searchPath) {
        auto candidate = folder / program;
        std::error_code ec;
        // Directories can carry the execute permission too, so the file type is checked as well.
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return canonicalOrSelf(candidate);
    }
    return {};
}

// An unset or empty variable gives the fallback. Empty parts are dropped: "/a::/b" gives /a and
// /b.
std::vector<fs::path> splitFolders(const char* value, std::string_view fallback)
{
    std::string_view text = value && *value ? std::string_view(value) : fallback;
    std::vector<fs::path> folders;
    while (!text.empty()) {
        auto colon = text.find(':');
        auto part = text.substr(0, colon);
        if (!part.empty())
            folders.emplace_back(std::string(part));
        text.remove_prefix(colon == std::string_view::npos ? text.size() : colon + 1);
    }
    return folders;
}

} // namespace

std::vector<fs::path> DesktopEntryIndex::defaultApplicationFolders()
{
    std::vector<fs::path> folders;
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && *dataHome)
        folders.push_back(fs::path(dataHome) / "applications");
    else if (const char* home = std::getenv("HOME"); home && *home)
        folders.push_back(fs::path(home) / ".local/share/applications");
    for (auto& folder : splitFolders(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share"))
        folders.push_back(folder / "applications");
    return folders;
}

std::vector<fs::path> DesktopEntryIndex::defaultSearchPath()
{
    return splitFolders(std::getenv("PATH"), "/usr/local/bin:/usr/bin:/bin");
}

DesktopEntryIndex DesktopEntryIndex::scan(
    const std::vector<fs::path>& applicationFolders, std::string_view language, const std::vector<fs::path>& searchPath)
{
    DesktopEntryIndex index;
    std::set<std::string> seenIds;
    for (const auto& folder : applicationFolders) {
        std::vector<fs::path> files;
        std::error_code ec;
        // The error-code forms keep a missing or unreadable folder from throwing; the loop ends
        // and the files found so far are used.
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            if (it->path().extension() == ".desktop" && it->is_regular_file(ec))
                files.push_back(it->path());
        }
        // Directory order is unspecified. Sorting makes it repeatable which file wins when two in
        // one folder share an id ("a/b.desktop" and "a-b.desktop" both give "a-b"), and which
        // entry is the earlier one in match().
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            auto id = DesktopEntry::idForRelativePath(file.lexically_relative(folder));
            if (seenIds.contains(id))
                continue;
            auto text = readSmallFile(file);
            if (!text)
                continue;
            auto entry = DesktopEntry::parse(*text, language);
            if (!entry)
                continue;
            // The id is claimed only after a successful parse, so an unreadable or invalid file
            // does not mask a good one in a later folder. A hidden entry claims its id before it
            // is skipped.
            seenIds.insert(id);
            if (entry->hidden)
                continue;
            entry->id = std::move(id);
            entry->file = file;

            // Filled in before the entry is moved away below. The names come from the program as
            // written, not from the resolved path, so for a link it is the link's own name that
            // counts.
            Programs programs;
            programs.execPath = resolveProgram(entry->execProgram, searchPath);
            programs.execName = fs::path(entry->execProgram).filename().native();
            programs.tryExecPath = resolveProgram(entry->tryExecProgram, searchPath);
            programs.tryExecName = fs::path(entry->tryExecProgram).filename().native();
            programs.canonicalFile = canonicalOrSelf(file);
            index.entries_.push_back(std::move(*entry));
            index.programs_.push_back(std::move(programs));
        }
    }
    return index;
}

const DesktopEntry* DesktopEntryIndex::entryForFile(const fs::path& file) const
{
    const auto wanted = canonicalOrSelf(file);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (programs_[i].canonicalFile == wanted)
            return &entries_[i];
    }
    return nullptr;
}

const DesktopEntry* DesktopEntryIndex::match(
    const std::string& executablePath, const std::string& launchedDesktopFile) const
{
    if (!launchedDesktopFile.empty()) {
        if (auto* entry = entryForFile(launchedDesktopFile))
            return entry;
    }
    if (executablePath.empty())
        return nullptr;
    const std::string name = fs::path(executablePath).filename().native();
    const std::string lowerName = asciiLowercased(name);

    const DesktopEntry* best = nullptr;
    int bestScore = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto& p = programs_[i];
        int strength = 0;
        // The launcher test uses the written name, while executablePath is compared as given with
        // a canonical path.
        auto pathMatches = [&](const std::string& path, const std::string& program) {
            return !path.empty() && !isLauncher(program) && path == executablePath;
        };
        auto nameMatches
            = [&](const std::string& program) { return !program.empty() && !isLauncher(program) && program == name; };
        if (pathMatches(p.execPath, p.execName) || pathMatches(p.tryExecPath, p.tryExecName))
            strength = 3;
        else if (nameMatches(p.execName) || nameMatches(p.tryExecName))
            strength = 2;
        // For an executable named "Foo", both the id "foo" and the id "org.example.Foo" match.
        const auto lowerId = asciiLowercased(entries_[i].id);
        const bool idMatches = lowerId == lowerName || lowerId.ends_with("." + lowerName);
        if (strength == 0 && !idMatches)
            continue;
        // Strength first, then the id, then whether the entry is displayed.
        const int score = strength * 4 + (idMatches ? 2 : 0) + (entries_[i].noDisplay ? 0 : 1);
        // The id and the display flag add at most 3, so they cannot outweigh strength: 3 * 4 = 12
        // beats 2 * 4 + 2 + 1 = 11. The strict comparison keeps the earlier entry on a tie.
        if (score > bestScore) {
            best = &entries_[i];
            bestScore = score;
        }
    }
    return best;
}

} // namespace tandrel
