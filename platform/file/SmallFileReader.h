#pragma once

#include "core/Result.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace tandrel {

// Reads a small file whole with open(2) and read(2), for files that can vanish or fail while
// they are read: a procfs entry of a process that exits (a read then fails with "No such
// process"), a desktop file another program replaces. Every failure is a value, never an
// exception: an Error of domain "File" whose code is the errno and whose message names the step
// and the path ("read /proc/42/stat: No such process"). A file longer than the limit is an error
// (EFBIG) rather than a truncated text. Any thread; one reader per thread.
class SmallFileReader {
public:
    static constexpr std::size_t kDefaultLimit = 1 << 20;

    static Result<SmallFileReader> open(const std::filesystem::path& path);

    SmallFileReader(SmallFileReader&& other) noexcept;
    SmallFileReader& operator=(SmallFileReader&& other) noexcept;
    SmallFileReader(const SmallFileReader&) = delete;
    SmallFileReader& operator=(const SmallFileReader&) = delete;
    ~SmallFileReader();

    // Everything from the current position to the end.
    Result<std::string> readAll(std::size_t limit = kDefaultLimit);

private:
    SmallFileReader(int fd, std::filesystem::path path);

    int fd_ = -1;
    std::filesystem::path path_;
};

// Opens and reads `path` whole (SmallFileReader).
Result<std::string> readSmallFile(
    const std::filesystem::path& path, std::size_t limit = SmallFileReader::kDefaultLimit);

} // namespace tandrel
