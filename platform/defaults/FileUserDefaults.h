#pragma once

#include "core/Result.h"
#include "platform/defaults/DefaultsJsonCodec.h"
#include "platform/defaults/UserDefaults.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

namespace tandrel {

enum class DefaultsAccess { readOnly, readWrite };

// One defaults domain, kept in the file <directory>/<domain>.json; other domains are its
// sibling files. Every change rewrites the whole file atomically (temporary file, fsync,
// rename, fsync of the directory) before the call returns, so that a crash leaves the old file
// or the new one, never a torn one. Only one store per domain should write at a time.
//
// The file is never lost: a file that cannot be parsed is renamed aside
// ("<domain>.json.corrupt-<UTC time>") and the store starts empty; a file that can be neither
// read nor set aside is left alone and changes then stay in memory. Each member is read on its
// own: one whose value the store cannot take (of no kind of the store, beyond a double, beyond
// the bounds, nested too deep) is set aside under "<key>.unreadable" as data holding its text,
// with one error line, and only that key starts at its default; the key's older copies move to
// "-2" and "-3" (UserDefaults::keepAside), and a name beyond the bound is shortened with a hash.
// A UTF-8 byte order mark and trailing commas are read as meant, with one line. A member whose
// very name cannot be read is dropped, and one over UserDefaults::kMaxAsideBytes is not copied:
// the file then keeps a copy ("<domain>.json.original-<UTC time>") made just before the first
// write would lose it, once. A failed write (disk full, read-only directory) is
// logged and keeps both the new value in memory and the old file.
//
// A read-only store never touches the directory: it refuses changes with a log line and leaves
// a corrupt file where it is.
//
// Any thread, takes `lock_`; writes run on the calling thread.
class FileUserDefaults final : public UserDefaults {
public:
    static constexpr std::string_view kStandardDomain = "com.quillmarsh.Tandrel";

    // $TANDREL_CONFIG_DIR when set, else $XDG_CONFIG_HOME/tandrel, else ~/.config/tandrel.
    // Empty when no home directory can be found.
    static std::filesystem::path defaultsDirectory();
    // The same rule over given values; null or empty means unset. A relative XDG_CONFIG_HOME
    // is ignored, as the XDG base directory rules ask.
    static std::filesystem::path defaultsDirectory(const char* configDirOverride, const char* xdgConfigHome,
                                                   const char* home);

    // Reads the domain's file if there is one; the directory is made on the first write.
    // Fails only for a domain name that is not a plain file name or an empty directory.
    static Result<std::shared_ptr<FileUserDefaults>> open(std::string_view domain, DefaultsAccess access,
                                                          const std::filesystem::path& directory = defaultsDirectory());

    const std::filesystem::path& path() const { return path_; }

    std::optional<DefaultsValue> objectForKey(std::string_view key) const override;
    bool contains(std::string_view key) const override;
    void set(std::string_view key, DefaultsValue value) override;
    void setValues(DefaultsDictionary changes) override;
    void remove(std::string_view key) override;
    DefaultsDictionary dictionaryRepresentation() const override;
    // A value over kMaxAsideBytes is not copied: the file as it is gets a second name before the
    // next write, once.
    void keepAside(std::string_view key, DefaultsValue value) override;

private:
    FileUserDefaults(std::string domain, std::filesystem::path directory, DefaultsAccess access);

    void load();
    void setMemberAside(UnreadableMember member, bool logged);
    void dropLargeCopiesAside();
    void removeAbandonedTemporaryFiles() const;
    enum class AsideBy { rename, link };
    // Gives the file the name "<file><infix><UTC time>" (or that with "-2", "-3"...), moving it
    // or adding the name beside the current one.
    Result<std::filesystem::path> setFileAside(std::string_view infix, AsideBy how) const;
    bool refusesChanges(std::string_view key) const;
    void persistLocked();
    Status writeAtomically(const std::string& text) const;

    const std::string domain_;
    const std::filesystem::path directory_;
    const std::filesystem::path path_;
    const DefaultsAccess access_;

    mutable std::mutex lock_;
    DefaultsDictionary values_; // guarded by lock_
    // False while a file that could not be read or set aside sits at path_: it must not be
    // overwritten. Guarded by lock_ (written before the store is shared).
    bool canPersist_ = true;
    // True while the file holds members that could not be read: before the first write replaces
    // it, it gets a second name ("<domain>.json.original-<UTC time>"). Guarded by lock_.
    bool keepOriginalBeforeWriting_ = false;
};

} // namespace tandrel
