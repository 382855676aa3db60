#pragma once

#include <filesystem>
#include <string_view>

namespace tandrel {

// Writes the status file that automation reads after a status command: the whole text replaces
// the file atomically, readable by its owner only (mode 0600). A failure (another user's file on
// the name in a sticky directory such as /tmp, a directory we cannot write, a full disk) is one
// error line naming the path, and leaves no temporary file. Any thread.
class StatusFileWriter {
public:
    static constexpr const char* kDefaultPath = "/tmp/tandrel_status.json";

    explicit StatusFileWriter(std::filesystem::path path = kDefaultPath) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }
    // True when the file now holds `text`.
    bool write(std::string_view text) const;

private:
    std::filesystem::path path_;
};

} // namespace tandrel
