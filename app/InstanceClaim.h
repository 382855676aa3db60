#pragma once

#include "app/InstanceMessages.h"
#include "core/Result.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace tandrel {

// Where the instance socket may go, and whose those folders must be.
struct InstanceFolders {
    std::string runtimeDirectory;   // $XDG_RUNTIME_DIR; empty when unset
    std::string temporaryDirectory; // $TMPDIR, else /tmp
    std::string cacheDirectory;     // $XDG_CACHE_HOME, else $HOME/.cache; empty without either
    uid_t uid = 0;                  // the user they must belong to
    std::string homeDirectory;      // $HOME, else the user's home in the password database

    static InstanceFolders fromEnvironment();
};

// Where a launch meets the other launches of its user.
struct InstancePlace {
    std::string lockPath;   // the user's one lock, the same whatever the environment
    std::string socketPath; // where this launch listens when no instance runs
};

// One running application per user, decided before anything else of the program is built (no
// application object, no engine): a launch either hands its requests to the instance that runs
// and learns what it made of them, or becomes that instance by listening on a local socket in
// the user's runtime folder. A socket file nobody answers on (a crashed instance), or anything
// else in its place, is removed, never followed. Claims are serialised by one lock file per user,
// which also records where the instance listens: two launches at the same moment end with one
// listener, and a launch whose environment picks another folder (no XDG_RUNTIME_DIR under ssh or
// cron, a temporary folder another user took) still finds it. Qt-free; one thread.
class InstanceClaim {
public:
    enum class Role { primary, forwarded };

    // "tandrel.instance" in the first private folder of: the runtime folder; "tandrel-<uid>" of
    // the temporary directory; "tandrel" of the user's cache folder, which no other user can
    // have made. A folder is private when it is a directory (not a link) of `folders.uid` closed
    // to group and others; the missing ones of the last two are made so. A folder that another
    // user made, or left open, is never shared: it is logged and passed over. The socket path
    // must fit an AF_UNIX address (107 bytes). None usable is an error: the launch cannot tell
    // whether it is the first.
    static Result<std::string> socketPathIn(const InstanceFolders& folders);
    // "instance.lock" in ".cache/tandrel" of the home folder, whatever $XDG_CACHE_HOME says: a
    // place another user cannot write, and that every environment of the user names alike. The
    // folders are made when missing; a folder that is not private is an error.
    static Result<std::string> lockPathIn(const InstanceFolders& folders);
    static Result<InstancePlace> placeIn(const InstanceFolders& folders);
    static Result<InstancePlace> defaultPlace() { return placeIn(InstanceFolders::fromEnvironment()); }

    // Under the lock: forwards `requests` to the instance listening where the lock records it or
    // at `place.socketPath`, and waits for its answers; or listens at `place.socketPath` when none
    // does, and records it. The wait ends with the answers or the connection's end (the instance
    // ended); an instance that takes no connection, or answers none for a minute, is an error of
    // code ETIMEDOUT.
    static Result<InstanceClaim> claim(const InstancePlace& place, const std::vector<InstanceRequest>& requests);

    InstanceClaim(InstanceClaim&& other) noexcept;
    InstanceClaim& operator=(InstanceClaim&&) = delete;
    // A listening socket nobody took is closed, and its file removed.
    ~InstanceClaim();

    Role role() const { return role_; }
    // Where the instance listens: this launch's place (primary), or the one it forwarded to.
    const InstancePlace& place() const { return place_; }
    const std::string& socketPath() const { return place_.socketPath; }
    // Forwarded: what the running instance refused, one line each ("«text»: why").
    const std::vector<std::string>& refusals() const { return refusals_; }
    // Primary: the bound, listening socket, from now on the caller's.
    int takeListeningSocket();

private:
    InstanceClaim(Role role, InstancePlace place) : role_(role), place_(std::move(place)) {}

    Role role_;
    InstancePlace place_;
    int listeningSocket_ = -1;
    std::vector<std::string> refusals_;
};

} // namespace tandrel
