#include "platform/defaults/FileUserDefaults.h"

#include "core/DiagnosticLogger.h"
#include "platform/defaults/DefaultsJsonCodec.h"
#include "platform/file/AtomicFile.h"
#include "platform/file/FileDescriptor.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tandrel {

namespace {

constexpr std::string_view kFileExtension = ".json";
constexpr std::string_view kTemporaryInfix = kAtomicWriteTemporaryInfix;
constexpr std::string_view kCorruptInfix = ".corrupt-";
constexpr std::string_view kOriginalInfix = ".original-";
constexpr int kMaxCopiesAsidePerSecond = 100;
constexpr std::size_t kMaxLinesPerFile = 20;

void logLine(const std::string& message, bool isError)
{
    DiagnosticLogger::shared().log(LogCategory::sync, message, isError);
}

std::string systemErrorText(int error) { return std::generic_category().message(error); }

Error fileError(const std::string& step, int error)
{
    return Error{"UserDefaults", error, step + ": " + systemErrorText(error)};
}

Result<std::string> readWholeFile(int fd, std::size_t expectedSize)
{
    std::string text;
    text.reserve(expectedSize);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fileError("read", errno);
        }
        if (count == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

// Only a regular file holds settings; anything else (a directory, a FIFO, a device) is left alone.
Result<std::string> readRegularFile(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return fileError("fstat", errno);
    if (!S_ISREG(info.st_mode))
        return Error{"UserDefaults", EINVAL, "not a regular file"};
    return readWholeFile(fd, static_cast<std::size_t>(info.st_size));
}

// mkdir -p with 0700 for what it creates, as the XDG rules ask for a configuration directory.
Status makeDirectories(const std::filesystem::path& directory)
{
    std::filesystem::path partial;
    for (const auto& part : directory) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return fileError("mkdir " + partial.string(), errno);
    }
    return {};
}

std::string utcStamp()
{
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// A key as a log line shows it: a long one is cut (the set-aside name carries its hash).
std::string shownKey(std::string_view key)
{
    constexpr std::size_t kShownBytes = 120;
    if (key.size() <= kShownBytes)
        return std::string(key);
    std::size_t cut = kShownBytes;
    while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(key.substr(0, cut)) + "… (" + std::to_string(key.size()) + " octets)";
}

// Bytes a value takes in the file, near enough to compare with kMaxAsideBytes.
std::size_t encodedSize(const DefaultsValue& value)
{
    if (const auto* data = value.as<DefaultsData>())
        return data->size() / 3 * 4;
    if (const auto* text = value.as<std::string>())
        return text->size();
    if (const auto* list = value.as<std::vector<std::string>>()) {
        std::size_t size = 0;
        for (const auto& entry : *list)
            size += entry.size() + 4;
        return size;
    }
    if (const auto* dictionary = value.as<DefaultsDictionary>()) {
        std::size_t size = 0;
        for (const auto& [key, member] : *dictionary)
            size += key.size() + encodedSize(member) + 6;
        return size;
    }
    return 8;
}

bool isPlainFileName(std::string_view name)
{
    return !name.empty() && name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

} // namespace

std::filesystem::path FileUserDefaults::defaultsDirectory(const char* configDirOverride, const char* xdgConfigHome,
                                                          const char* home)
{
    auto isSet = [](const char* value) { return value != nullptr && *value != '\0'; };
    if (isSet(configDirOverride))
        return configDirOverride;
    if (isSet(xdgConfigHome) && xdgConfigHome[0] == '/')
        return std::filesystem::path(xdgConfigHome) / "tandrel";
    if (isSet(home))
        return std::filesystem::path(home) / ".config" / "tandrel";
    return {};
}

std::filesystem::path FileUserDefaults::defaultsDirectory()
{
    const char* home = std::getenv("HOME");
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if ((home == nullptr || *home == '\0') && getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0
        && found != nullptr)
        home = found->pw_dir;
    return defaultsDirectory(std::getenv("TANDREL_CONFIG_DIR"), std::getenv("XDG_CONFIG_HOME"), home);
}

Result<std::shared_ptr<FileUserDefaults>> FileUserDefaults::open(std::string_view domain, DefaultsAccess access,
                                                                 const std::filesystem::path& directory)
{
    if (!isPlainFileName(domain))
        return Error{"UserDefaults", -1, "invalid defaults domain name \"" + std::string(domain) + "\""};
    if (directory.empty())
        return Error{"UserDefaults", -1, "no configuration directory (HOME is not set)"};
    std::shared_ptr<FileUserDefaults> store(new FileUserDefaults(std::string(domain), directory, access));
    store->load();
    return store;
}

FileUserDefaults::FileUserDefaults(std::string domain, std::filesystem::path directory, DefaultsAccess access)
    : domain_(std::move(domain)),
      directory_(std::move(directory)),
      path_(directory_ / (domain_ + std::string(kFileExtension))),
      access_(access)
{
}

void FileUserDefaults::load()
{
    std::lock_guard lock(lock_);
    if (access_ == DefaultsAccess::readWrite)
        removeAbandonedTemporaryFiles();

    // O_NONBLOCK: a FIFO put where the file belongs must not stall the opening until a writer comes.
    FileDescriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    const int openError = errno;
    if (fd.get() < 0 && (openError == ENOENT || openError == ENOTDIR))
        return; // no file yet (ENOTDIR: a parent is no directory; the first write will say so)
    auto text = fd.get() < 0 ? Result<std::string>(fileError("open", openError)) : readRegularFile(fd.get());
    if (!text) {
        canPersist_ = false;
        logLine("Réglages illisibles dans " + path_.string() + " (" + text.error().message
                    + ") : le fichier est conservé, les changements ne seront pas enregistrés",
                true);
        return;
    }

    auto decoded = decodeDefaultsDocument(*text);
    if (decoded) {
        values_ = std::move(decoded->values);
        if (!decoded->forgivenSyntax.empty()) {
            std::string what;
            for (const auto& part : decoded->forgivenSyntax)
                what += (what.empty() ? "" : ", ") + part;
            logLine("Réglages lus tels qu'écrits malgré " + what + " dans " + path_.string(), false);
        }
        dropLargeCopiesAside();
        // A hostile file must not flood the log (and the support report): the first lines, then a count.
        const std::size_t unreadableCount = decoded->unreadableMembers.size();
        for (std::size_t i = 0; i < unreadableCount; ++i)
            setMemberAside(std::move(decoded->unreadableMembers[i]), i < kMaxLinesPerFile);
        for (std::size_t i = 0; i < decoded->droppedMembers.size() && i < kMaxLinesPerFile; ++i)
            logLine("Valeur ignorée dans " + path_.string() + " : " + decoded->droppedMembers[i], true);
        const std::size_t unsaid = unreadableCount - std::min(unreadableCount, kMaxLinesPerFile)
            + decoded->droppedMembers.size() - std::min(decoded->droppedMembers.size(), kMaxLinesPerFile);
        if (unsaid > 0)
            logLine(std::to_string(unsaid) + " autres réglages illisibles dans " + path_.string()
                        + ", mis de côté de même",
                    true);
        // The next write would no longer hold what was dropped: the file as it is goes aside first.
        keepOriginalBeforeWriting_ = (keepOriginalBeforeWriting_ || !decoded->droppedMembers.empty())
            && access_ == DefaultsAccess::readWrite;
        return;
    }

    const auto& detail = decoded.error().message;
    if (access_ == DefaultsAccess::readOnly) {
        logLine("Fichier de réglages corrompu ignoré : " + path_.string() + " (" + detail + ")", true);
        return;
    }
    auto aside = setFileAside(kCorruptInfix, AsideBy::rename);
    if (aside) {
        logLine("Fichier de réglages corrompu mis de côté : " + path_.string() + " -> " + aside->string() + " ("
                    + detail + ")",
                true);
    } else {
        canPersist_ = false;
        logLine("Fichier de réglages corrompu conservé à sa place : " + path_.string() + " (" + detail + "; "
                    + aside.error().message + ") : les changements ne seront pas enregistrés",
                true);
    }
}

// The key starts at its caller's default; its value as written stays beside it as data, so that
// the next write of the file keeps it under the other name. One too large to be carried by every
// write stays only in the file as it is, which the first write keeps under a second name.
void FileUserDefaults::setMemberAside(UnreadableMember member, bool logged)
{
    const std::string asideKey = asideKeyName(member.key);
    const std::string shown = shownKey(member.key);
    if (member.text.size() > kMaxAsideBytes) {
        keepOriginalBeforeWriting_ = true;
        if (logged)
            logLine("Réglage illisible sous « " + shown + " » dans " + path_.string() + " (" + member.reason
                    + ") : " + std::to_string(member.text.size())
                    + " octets, gardés dans une copie du fichier entier, valeur par défaut",
                true);
        return;
    }
    if (logged)
        logLine("Réglage illisible sous « " + shown + " » dans " + path_.string() + " (" + member.reason
                    + ") : copie gardée sous « " + shownKey(asideKey) + " », valeur par défaut",
                true);
    auto changes = asideChanges(
        [this](const std::string& name) -> std::optional<DefaultsValue> {
            auto found = values_.find(name);
            return found == values_.end() ? std::nullopt : std::optional(found->second);
        },
        member.key, DefaultsValue(DefaultsData(member.text.begin(), member.text.end())));
    for (auto& [name, value] : changes)
        values_.insert_or_assign(name, std::move(value));
}

// A copy set aside by an earlier version kept any size, and came back with every write.
void FileUserDefaults::dropLargeCopiesAside()
{
    for (auto entry = values_.begin(); entry != values_.end();) {
        const auto* data = entry->second.as<DefaultsData>();
        if (data && data->size() > kMaxAsideBytes && isAsideKeyName(entry->first)) {
            keepOriginalBeforeWriting_ = true;
            logLine("Copie de réglage illisible de " + std::to_string(data->size()) + " octets sous « "
                        + shownKey(entry->first) + " » : gardée dans une copie du fichier entier",
                    false);
            entry = values_.erase(entry);
        } else {
            ++entry;
        }
    }
}

void FileUserDefaults::keepAside(std::string_view key, DefaultsValue value)
{
    if (encodedSize(value) <= kMaxAsideBytes) {
        UserDefaults::keepAside(key, std::move(value));
        return;
    }
    // The file holds the value as long as nothing has been written since; the next write keeps it.
    std::lock_guard lock(lock_);
    if (access_ == DefaultsAccess::readWrite)
        keepOriginalBeforeWriting_ = true;
    logLine("Réglage illisible de " + std::to_string(encodedSize(value)) + " octets sous « " + shownKey(key)
                + " » : gardé dans une copie du fichier entier avant la prochaine écriture",
            false);
}

// A writer killed between creating its temporary file and the rename leaves the file behind.
void FileUserDefaults::removeAbandonedTemporaryFiles() const
{
    DIR* directory = ::opendir(directory_.c_str());
    if (directory == nullptr)
        return;
    const std::string prefix = path_.filename().string() + std::string(kTemporaryInfix);
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(prefix))
            continue;
        const auto abandoned = directory_ / name;
        if (::unlink(abandoned.c_str()) == 0)
            logLine("Fichier temporaire de réglages abandonné supprimé : " + abandoned.string(), false);
    }
    ::closedir(directory);
}

Result<std::filesystem::path> FileUserDefaults::setFileAside(std::string_view infix, AsideBy how) const
{
    const std::string base = path_.string() + std::string(infix) + utcStamp();
    for (int copy = 1; copy <= kMaxCopiesAsidePerSecond; ++copy) {
        std::filesystem::path aside = copy == 1 ? base : base + "-" + std::to_string(copy);
        // Neither replaces an existing name: an earlier copy from the same second must survive too.
        const int result = how == AsideBy::rename
            ? ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE)
            : ::link(path_.c_str(), aside.c_str());
        if (result == 0)
            return aside;
        if (errno != EEXIST)
            return fileError(how == AsideBy::rename ? "rename" : "link", errno);
    }
    return fileError(how == AsideBy::rename ? "rename" : "link", EEXIST);
}

std::optional<DefaultsValue> FileUserDefaults::objectForKey(std::string_view key) const
{
    std::lock_guard lock(lock_);
    auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

bool FileUserDefaults::contains(std::string_view key) const
{
    std::lock_guard lock(lock_);
    return values_.contains(key);
}

DefaultsDictionary FileUserDefaults::dictionaryRepresentation() const
{
    std::lock_guard lock(lock_);
    return values_;
}

bool FileUserDefaults::refusesChanges(std::string_view key) const
{
    if (access_ == DefaultsAccess::readWrite)
        return false;
    logLine("Domaine de réglages en lecture seule, changement refusé : " + domain_ + " (clé " + std::string(key) + ")",
            true);
    return true;
}

void FileUserDefaults::set(std::string_view key, DefaultsValue value)
{
    if (refusesChanges(key) || !acceptsValue(key, value))
        return;
    std::lock_guard lock(lock_);
    values_.insert_or_assign(std::string(key), std::move(value));
    persistLocked();
}

void FileUserDefaults::setValues(DefaultsDictionary changes)
{
    if (changes.empty() || refusesChanges(changes.begin()->first))
        return;
    std::erase_if(changes, [](const auto& change) { return !acceptsValue(change.first, change.second); });
    if (changes.empty())
        return;
    std::lock_guard lock(lock_);
    for (auto& [key, value] : changes)
        values_.insert_or_assign(key, std::move(value));
    persistLocked();
}

void FileUserDefaults::remove(std::string_view key)
{
    if (refusesChanges(key))
        return;
    std::lock_guard lock(lock_);
    auto found = values_.find(key);
    if (found == values_.end())
        return;
    values_.erase(found);
    persistLocked();
}

void FileUserDefaults::persistLocked()
{
    if (keepOriginalBeforeWriting_) {
        // A second name for the file as it was read: the rename of the new file leaves it intact.
        auto kept = setFileAside(kOriginalInfix, AsideBy::link);
        if (kept) {
            keepOriginalBeforeWriting_ = false;
            logLine("Fichier de réglages d'origine conservé : " + path_.string() + " -> " + kept->string()
                        + " (des valeurs n'ont pas pu être lues)",
                    false);
        } else if (kept.error().code != ENOENT) {
            canPersist_ = false;
            logLine("Fichier de réglages d'origine impossible à conserver : " + path_.string() + " ("
                        + kept.error().message + ") : les changements ne seront pas enregistrés",
                    true);
        } else {
            keepOriginalBeforeWriting_ = false; // the file is gone: nothing left to keep
        }
    }
    if (!canPersist_) {
        logLine("Changement non enregistré dans " + path_.string() + " : le fichier illisible est conservé", true);
        return;
    }
    auto text = encodeDefaultsDocument(values_);
    auto status = text ? writeAtomically(*text) : Status(text.error());
    if (!status)
        logLine("Impossible d'enregistrer les réglages dans " + path_.string() + " : " + status.error().message, true);
}

Status FileUserDefaults::writeAtomically(const std::string& text) const
{
    if (auto made = makeDirectories(directory_); !made)
        return made;

    return writeFileAtomically(path_, text);
}

} // namespace tandrel
