#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

namespace tandrel {

// Writes the status file that automation reads after a status command: the whole text replaces
// the file atomically, readable by its owner only (mode 0600). Any thread.
//
// The file keeps its path while the name there is free or ours. When another user holds it (a
// name taken first in a shared directory such as /tmp), that file is left alone, not even
// followed, and the status goes to "tandrel_status.json" in the runtime folder
// ($XDG_RUNTIME_DIR), with one line when the place changes. A failure (no runtime folder, a
// directory we cannot write, a full disk) is one error line naming the path, and leaves no
// temporary file.
class StatusFileWriter {
public:
    static constexpr const char* kDefaultPath = "/tmp/tandrel_status.json";
    static constexpr const char* kFileName = "tandrel_status.json";

    // $XDG_RUNTIME_DIR when it is an absolute path; empty otherwise.
    static std::filesystem::path runtimeDirectoryFromEnvironment();

    explicit StatusFileWriter(std::filesystem::path path = kDefaultPath,
        std::filesystem::path runtimeDirectory = runtimeDirectoryFromEnvironment());

    const std::filesystem::path& path() const { return path_; }
    // True when the file at path(), or the one in the runtime folder, now holds `text`.
    bool write(std::string_view text) const;

private:
    std::filesystem::path path_;
    std::filesystem::path runtimeDirectory_;
    mutable std::mutex lock_;
    mutable bool writesInRuntimeDirectory_ = false; // guarded by lock_
};

} // namespace tandrel
