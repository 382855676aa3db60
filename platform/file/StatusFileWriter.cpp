/*
 * Chooses where the status text goes by looking at who owns the name, then hands the text to
 * writeFileAtomically(). The configured path is used unless another user owns it; then the same
 * check is made on the file in the runtime folder. Each failure is logged and returned as false,
 * and one mutex covers the whole sequence.
 */
#include "platform/file/StatusFileWriter.h"

#include "core/DiagnosticLogger.h"
#include "platform/file/AtomicFile.h"
#include "platform/file/FileDescriptor.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace tandrel {
namespace {

enum class NameHolder { nobody, us, anotherUser };

// Who holds the name: the entry itself, a link included, is looked at and never followed.
Result<NameHolder> holderOf(const std::filesystem::path& path)
{
    // With O_PATH and O_NOFOLLOW together, a symbolic link is opened as itself, so fstat() below
    // reports the link's owner and not its target's. O_PATH also needs no read permission on the
    // file.
    FileDescriptor fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return NameHolder::nobody;
        return Error{"StatusFileWriter", errno, "open: " + std::generic_category().message(errno)};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return Error{"StatusFileWriter", errno, "fstat: " + std::generic_category().message(errno)};
    // The effective user is compared because files this process creates belong to it.
    return info.st_uid == ::geteuid() ? NameHolder::us : NameHolder::anotherUser;
}

void logFailure(const std::filesystem::path& path, const std::string& reason)
{
    DiagnosticLogger::shared().log(
        LogCategory::sync, "Fichier d'état non écrit : " + path.string() + " (" + reason + ")", true);
}

} // namespace

std::filesystem::path StatusFileWriter::runtimeDirectoryFromEnvironment()
{
    const char* directory = std::getenv("XDG_RUNTIME_DIR");
    // An unset, empty or relative value gives an empty path, which write() takes as having no
    // runtime folder.
    return directory != nullptr && directory[0] == '/' ? std::filesystem::path(directory) : std::filesystem::path();
}

StatusFileWriter::StatusFileWriter(std::filesystem::path path, std::filesystem::path runtimeDirectory)
    : path_(std::move(path)), runtimeDirectory_(std::move(runtimeDirectory))
{
}

bool StatusFileWriter::write(std::string_view text) const
{
    std::lock_guard lock(lock_);
    auto holder = holderOf(path_);
    if (!holder) {
        logFailure(path_, holder.error().message);
        return false;
    }
    std::filesystem::path target = path_;
    if (*holder == NameHolder::anotherUser) {
        if (runtimeDirectory_.empty()) {
            logFailure(path_, "another user's file, and no runtime folder");
            return false;
        }
        target = runtimeDirectory_ / kFileName;
        auto runtimeHolder = holderOf(target);
        // A failed look-up is tested first, since the holder can be read only from a successful
        // result.
        if (!runtimeHolder || *runtimeHolder == NameHolder::anotherUser) {
            logFailure(target, runtimeHolder ? "another user's file" : runtimeHolder.error().message);
            return false;
        }
    }
    const bool inRuntimeDirectory = target != path_;
    // Logs only when the place differs from the last one chosen, so repeated writes to the same
    // place stay quiet. The flag changes before the write, so a failed write still counts as the
    // switch.
    if (inRuntimeDirectory != writesInRuntimeDirectory_) {
        writesInRuntimeDirectory_ = inRuntimeDirectory;
        DiagnosticLogger::shared().log(LogCategory::sync,
            inRuntimeDirectory ? "Fichier d'état écrit dans " + target.string() + " : " + path_.string()
                    + " appartient à un autre utilisateur"
                               : "Fichier d'état de nouveau écrit dans " + path_.string());
    }
    const auto written = writeFileAtomically(target, text);
    if (!written)
        logFailure(target, written.error().message);
    return written.ok();
}

} // namespace tandrel
