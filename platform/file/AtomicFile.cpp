#include "platform/file/AtomicFile.h"

#include "platform/file/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace tandrel {

namespace {

Error fileError(const std::string& step, int error)
{
    return Error{"File", error, step + ": " + std::generic_category().message(error)};
}

Status writeAll(int fd, std::string_view contents)
{
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t count = ::write(fd, contents.data() + written, contents.size() - written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fileError("write", errno);
        }
        written += static_cast<std::size_t>(count);
    }
    return {};
}

} // namespace

Status writeFileAtomically(const std::filesystem::path& path, std::string_view contents)
{
    std::string temporaryPath = path.string() + std::string(kAtomicWriteTemporaryInfix) + "XXXXXX";
    FileDescriptor fd(::mkostemp(temporaryPath.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return fileError("create " + temporaryPath, errno);

    auto failed = [&](Error error) -> Status {
        ::unlink(temporaryPath.c_str());
        return error;
    };
    // Whatever the umask or the old file's mode: only the owner reads what we write.
    if (::fchmod(fd.get(), 0600) != 0)
        return failed(fileError("fchmod", errno));
    if (auto written = writeAll(fd.get(), contents); !written)
        return failed(written.error());
    // The data must be on disk before the rename makes it the file: otherwise a crash can
    // leave the new name pointing at an empty or partial file.
    if (::fsync(fd.get()) != 0)
        return failed(fileError("fsync", errno));
    if (fd.close() != 0)
        return failed(fileError("close", errno));
    if (::rename(temporaryPath.c_str(), path.c_str()) != 0)
        return failed(fileError("rename", errno));

    // The rename itself is durable only once the directory is synced.
    const auto directory = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    FileDescriptor directoryFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directoryFd.get() < 0)
        return fileError("open " + directory.string(), errno);
    if (::fsync(directoryFd.get()) != 0)
        return fileError("fsync " + directory.string(), errno);
    return {};
}

} // namespace tandrel
