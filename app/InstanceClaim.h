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

    static InstanceFolders fromEnvironment();
};

// One running application per user, decided before anything else of the program is built (no
// application object, no engine): a launch either hands its requests to the instance that runs
// and learns what it made of them, or becomes that instance by listening on a local socket in
// the user's runtime folder. A socket file nobody answers on (a crashed instance), or anything
// else in its place, is removed, never followed; claims are serialised by a lock file beside the
// socket, so two launches at the same moment end with one listener. Qt-free; one thread.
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
    static Result<std::string> defaultSocketPath() { return socketPathIn(InstanceFolders::fromEnvironment()); }

    // Forwards `requests` to the instance listening at `socketPath` and waits for its answers,
    // or listens there when none does. An instance that is there but does not answer within a
    // few seconds is an error of code ETIMEDOUT.
    static Result<InstanceClaim> claim(const std::string& socketPath, const std::vector<InstanceRequest>& requests);

    InstanceClaim(InstanceClaim&& other) noexcept;
    InstanceClaim& operator=(InstanceClaim&&) = delete;
    // A listening socket nobody took is closed, and its file removed.
    ~InstanceClaim();

    Role role() const { return role_; }
    const std::string& socketPath() const { return socketPath_; }
    // Forwarded: what the running instance refused, one line each ("«text»: why").
    const std::vector<std::string>& refusals() const { return refusals_; }
    // Primary: the bound, listening socket, from now on the caller's.
    int takeListeningSocket();

private:
    InstanceClaim(Role role, std::string socketPath) : role_(role), socketPath_(std::move(socketPath)) {}

    Role role_;
    std::string socketPath_;
    int listeningSocket_ = -1;
    std::vector<std::string> refusals_;
};

} // namespace tandrel
