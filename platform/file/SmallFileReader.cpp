/*
 * Reads a file to its end through an owned descriptor, turning each failed system call into an
 * Error value. readSmallFile() chains the two steps, open() and readAll(), and the reader's
 * destructor closes the descriptor on success and failure alike.
 */
#include "platform/file/SmallFileReader.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tandrel {

namespace {

Error readerError(const char* step, const std::filesystem::path& path, int error)
{
    return Error { "File", error,
        std::string(step) + " " + path.string() + ": " + std::generic_category().message(error) };
}

} // namespace

Result<SmallFileReader> SmallFileReader::open(const std::filesystem::path& path)
{
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return readerError("open", path, errno);
    return SmallFileReader(fd, path);
}

SmallFileReader::SmallFileReader(int fd, std::filesystem::path path)
    : fd_(fd)
    , path_(std::move(path))
{
}

// The source is left with -1, which its destructor skips, so only one reader closes the
// descriptor.
SmallFileReader::SmallFileReader(SmallFileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , path_(std::move(other.path_))
{
}

SmallFileReader& SmallFileReader::operator=(SmallFileReader&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

SmallFileReader::~SmallFileReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Result<std::string> SmallFileReader::readAll(std::size_t limit)
{
    // procfs files report a size of 0, so the text grows as it comes; most fit the first chunk.
    constexpr std::size_t kChunk = 4096;
    std::string text;
    for (;;) {
        const std::size_t used = text.size();
        // Checked before each read, so the text may pass the limit by part of a chunk before it is
        // refused. With a limit of 4096, a 5000-byte file is read as 4096 then 904 bytes and fails
        // here, while one of exactly 4096 bytes passes and ends on the empty read.
        if (used > limit)
            return readerError("read", path_, EFBIG);
        text.resize(used + kChunk);
        const ssize_t count = ::read(fd_, text.data() + used, kChunk);
        if (count < 0) {
            if (errno == EINTR) {
                // Drops the unfilled chunk, as the next round takes the text's size as the count
                // of bytes read.
                text.resize(used);
                continue;
            }
            return readerError("read", path_, errno);
        }
        text.resize(used + static_cast<std::size_t>(count));
        if (count == 0)
            return text;
    }
}

Result<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit)
{
    auto reader = SmallFileReader::open(path);
    if (!reader)
        return reader.error();
    return reader->readAll(limit);
}

} // namespace tandrel
