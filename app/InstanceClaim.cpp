#include "app/InstanceClaim.h"

#include "app/InstanceClaimLock.h"
#include "core/DiagnosticLogger.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <utility>

namespace tandrel {

namespace {

using Clock = std::chrono::steady_clock;

// A listener whose backlog is full a moment longer than this is busy, not gone.
constexpr std::chrono::milliseconds kConnectTimeout {1000};
// The running instance answers from its event loop, which an instance still starting runs late
// (10 s under the sanitizers on a crowded machine). The wait ends on events (the answers, the
// connection's end when the instance goes); this limit only ends it for an instance that hangs.
constexpr std::chrono::milliseconds kAnswerLiveness {60000};
constexpr int kClaimAttempts = 3;
// Launches made in a burst wait in the backlog until the event loop takes them (64 at once).
constexpr int kListenBacklog = 128;
constexpr const char* kSocketName = "tandrel.instance";
constexpr const char* kLockFolder = "/.cache/tandrel";
constexpr const char* kLockName = "instance.lock";

void logClaim(const std::string& message, bool isError)
{
    DiagnosticLogger::shared().log(LogCategory::sync, message, isError);
}

Error claimError(const std::string& what, int code = errno)
{
    return Error {"SingleInstance", code, what + ": " + std::strerror(code)};
}

// Why `path` is not a private folder of `uid` (ours, not a link, closed to others); none when it is.
std::optional<std::string> folderFault(const std::string& path, uid_t uid)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::string(std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        return std::string(S_ISLNK(info.st_mode) ? "a link, not a folder" : "not a folder");
    if (info.st_uid != uid)
        return "owned by uid " + std::to_string(info.st_uid);
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return "open to other users (mode " + std::string(mode) + ")";
    }
    return std::nullopt;
}

enum class Existing { nothing, socket, other };

Existing whatIsAt(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return Existing::nothing;
    if (S_ISSOCK(info.st_mode) && info.st_uid == ::getuid())
        return Existing::socket;
    return Existing::other;
}

sockaddr_un addressOf(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

enum class Reach { connected, nobodyListens, busy };

// Connects without blocking; a full backlog is tried again until the connect time-out.
Reach connectTo(const std::string& path, int& fd)
{
    const auto address = addressOf(path);
    const auto deadline = Clock::now() + kConnectTimeout;
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return Reach::busy;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return Reach::connected;
        const int error = errno;
        ::close(fd);
        fd = -1;
        if (error == ECONNREFUSED || error == ENOENT)
            return Reach::nobodyListens;
        if (error != EAGAIN || Clock::now() >= deadline)
            return Reach::busy;
        ::poll(nullptr, 0, 10);
    }
}

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Sends the requests and reads one answer per request; the instance may answer a message it
// refuses before it has read the rest, and end the connection.
Result<std::vector<std::string>> exchange(int fd, const std::string& path, const std::vector<InstanceRequest>& requests)
{
    std::string outgoing;
    for (const auto& request : requests)
        outgoing += encodeInstanceMessage(request.text());
    std::size_t sent = 0;
    std::string incoming;
    std::vector<std::string> replies;
    bool ended = false;
    const auto deadline = Clock::now() + kAnswerLiveness;
    while (replies.size() < requests.size() && !ended) {
        pollfd watched {fd, static_cast<short>(POLLIN | (sent < outgoing.size() ? POLLOUT : 0)), 0};
        const int wait = millisecondsUntil(deadline);
        if (wait == 0)
            return Error {"SingleInstance", ETIMEDOUT, "the running instance does not answer on " + path};
        if (::poll(&watched, 1, wait) < 0) {
            if (errno == EINTR)
                continue;
            return claimError("poll " + path);
        }
        if ((watched.revents & POLLOUT) && sent < outgoing.size()) {
            const auto written = ::send(fd, outgoing.data() + sent, outgoing.size() - sent, MSG_NOSIGNAL);
            if (written > 0)
                sent += static_cast<std::size_t>(written);
            else if (errno != EAGAIN && errno != EINTR)
                sent = outgoing.size(); // it stopped reading: its answers tell why
        }
        if (watched.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const auto received = ::recv(fd, buffer, sizeof buffer, 0);
            if (received > 0)
                incoming.append(buffer, static_cast<std::size_t>(received));
            else if (received == 0 || (errno != EAGAIN && errno != EINTR))
                ended = true;
            while (auto reply = takeInstanceMessage(incoming))
                replies.push_back(std::move(*reply));
        }
    }
    return replies;
}

std::vector<std::string> refusalsOf(const std::vector<InstanceRequest>& requests, const std::vector<std::string>& replies)
{
    std::vector<std::string> refusals;
    for (std::size_t index = 0; index < requests.size(); ++index) {
        std::optional<std::string> why = index < replies.size()
            ? refusalIn(replies[index])
            : std::optional<std::string>("it ended the connection without an answer");
        if (why)
            refusals.push_back("«" + shownInstanceText(requests[index].text()) + "»: " + shownInstanceText(*why));
    }
    return refusals;
}

Result<int> listenAt(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return claimError("socket");
    const auto address = addressOf(path);
    // Only this user may connect (the folder is private too).
    const mode_t previous = ::umask(077);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::umask(previous);
    if (bound != 0 || ::listen(fd, kListenBacklog) != 0) {
        auto failure = claimError((bound != 0 ? "bind " : "listen ") + path, bound != 0 ? error : errno);
        ::close(fd);
        return failure;
    }
    return fd;
}

// A socket file of ours that nobody answers on (a crashed instance's), or anything else at our own
// path: removed, never connected through.
Result<void> removeLeftover(const std::string& path)
{
    logClaim("Socket d'instance abandonné supprimé : " + path, false);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return claimError("unlink " + path);
    return {};
}

// Where to look for a listener: where the lock records one, if that is a socket path in a private
// folder of ours (after a reboot, the recorded folder may be another user's), then this launch's
// own path.
std::vector<std::string> placesToLook(const InstanceClaimLock& lock, const std::string& ownPath)
{
    std::vector<std::string> places;
    const auto recorded = lock.recorded();
    // A record whose socket is gone (with its folder, after a reboot) is stale, not suspect.
    if (!recorded.empty() && recorded != ownPath && whatIsAt(recorded) != Existing::nothing) {
        const auto folder = std::filesystem::path(recorded).parent_path().string();
        std::optional<std::string> fault;
        if (!recorded.starts_with('/') || recorded.size() >= sizeof(sockaddr_un::sun_path)
            || recorded.find('\0') != std::string::npos)
            fault = "not a socket path";
        else
            fault = folderFault(folder, ::getuid());
        if (fault)
            logClaim("Emplacement d'instance enregistré écarté : " + shownInstanceText(recorded) + " (" + *fault + ")", true);
        else
            places.push_back(recorded);
    }
    places.push_back(ownPath);
    return places;
}

} // namespace

InstanceFolders InstanceFolders::fromEnvironment()
{
    auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    InstanceFolders folders;
    folders.runtimeDirectory = variable("XDG_RUNTIME_DIR");
    std::error_code ignored;
    folders.temporaryDirectory = std::filesystem::temp_directory_path(ignored).string();
    if (folders.temporaryDirectory.empty())
        folders.temporaryDirectory = "/tmp";
    folders.cacheDirectory = variable("XDG_CACHE_HOME");
    if (folders.cacheDirectory.empty() && !variable("HOME").empty())
        folders.cacheDirectory = variable("HOME") + "/.cache";
    folders.uid = ::getuid();
    folders.homeDirectory = variable("HOME");
    if (!folders.homeDirectory.starts_with('/')) {
        passwd entry {};
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(folders.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            folders.homeDirectory = found->pw_dir;
    }
    return folders;
}

Result<std::string> InstanceClaim::socketPathIn(const InstanceFolders& folders)
{
    struct Candidate {
        std::string folder;
        bool made;          // made when missing; the runtime folder is the session's own
        std::string parent; // made first when missing; empty for none
    };
    std::vector<Candidate> candidates;
    if (folders.runtimeDirectory.starts_with('/'))
        candidates.push_back({folders.runtimeDirectory, false, {}});
    if (folders.temporaryDirectory.starts_with('/'))
        candidates.push_back({folders.temporaryDirectory + "/tandrel-" + std::to_string(folders.uid), true, {}});
    if (folders.cacheDirectory.starts_with('/'))
        candidates.push_back({folders.cacheDirectory + "/tandrel", true, folders.cacheDirectory});

    std::string reasons;
    for (const auto& candidate : candidates) {
        const std::string path = candidate.folder + "/" + kSocketName;
        std::optional<std::string> fault;
        if (path.size() >= sizeof(sockaddr_un::sun_path)) {
            fault = "its socket path is longer than " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes";
        } else {
            if (candidate.made) {
                if (!candidate.parent.empty())
                    ::mkdir(candidate.parent.c_str(), 0700);
                ::mkdir(candidate.folder.c_str(), 0700);
            }
            fault = folderFault(candidate.folder, folders.uid);
        }
        if (!fault)
            return path;
        reasons += (reasons.empty() ? "" : "; ") + candidate.folder + ": " + *fault;
        logClaim("Dossier du socket d'instance écarté : " + candidate.folder + " (" + *fault + ")", true);
    }
    if (reasons.empty())
        reasons = "no runtime, temporary or cache folder";
    return Error {"SingleInstance", EPERM, "no private folder for the instance socket (" + reasons + ")"};
}

Result<std::string> InstanceClaim::lockPathIn(const InstanceFolders& folders)
{
    if (!folders.homeDirectory.starts_with('/'))
        return Error {"SingleInstance", ENOENT, "no home folder for the instance lock"};
    const std::string folder = folders.homeDirectory + kLockFolder;
    ::mkdir((folders.homeDirectory + "/.cache").c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    if (auto fault = folderFault(folder, folders.uid))
        return Error {"SingleInstance", EPERM, "the instance lock's folder " + folder + " is not private (" + *fault + ")"};
    return folder + "/" + kLockName;
}

Result<InstancePlace> InstanceClaim::placeIn(const InstanceFolders& folders)
{
    auto lockPath = lockPathIn(folders);
    if (!lockPath)
        return lockPath.error();
    auto socketPath = socketPathIn(folders);
    if (!socketPath)
        return socketPath.error();
    return InstancePlace {*lockPath, *socketPath};
}

Result<InstanceClaim> InstanceClaim::claim(const InstancePlace& place, const std::vector<InstanceRequest>& requests)
{
    const auto& socketPath = place.socketPath;
    if (socketPath.size() >= sizeof(sockaddr_un::sun_path))
        return Error {"SingleInstance", ENAMETOOLONG, "socket path too long: " + socketPath};
    InstanceClaimLock lock(place.lockPath);
    if (!lock.held())
        return claimError("lock " + place.lockPath, lock.error());

    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        for (const auto& path : placesToLook(lock, socketPath)) {
            if (whatIsAt(path) != Existing::socket)
                continue;
            int fd = -1;
            switch (connectTo(path, fd)) {
            case Reach::connected: {
                // Someone listens: the decision is made, and other launches need not wait for
                // this one's answers.
                lock.release();
                auto replies = exchange(fd, path, requests);
                ::close(fd);
                if (!replies)
                    return replies.error();
                InstanceClaim forwarded(Role::forwarded, {place.lockPath, path});
                forwarded.refusals_ = refusalsOf(requests, *replies);
                return forwarded;
            }
            case Reach::busy:
                // A listener whose backlog stays full is alive but busy: it keeps its socket.
                return Error {"SingleInstance", ETIMEDOUT, "the running instance does not answer on " + path};
            case Reach::nobodyListens:
                if (auto removed = removeLeftover(path); !removed)
                    return removed.error();
                break;
            }
        }
        if (whatIsAt(socketPath) != Existing::nothing) {
            if (auto removed = removeLeftover(socketPath); !removed)
                return removed.error();
        }
        auto listening = listenAt(socketPath);
        if (listening) {
            lock.record(socketPath);
            InstanceClaim primary(Role::primary, place);
            primary.listeningSocket_ = *listening;
            return primary;
        }
        // Lost to a launch that does not take the lock, or the file came back: look again.
        logClaim("Écoute du socket d'instance impossible (" + listening.error().message + "), nouvel essai", true);
    }
    return Error {"SingleInstance", EADDRINUSE, "cannot listen on " + socketPath};
}

InstanceClaim::InstanceClaim(InstanceClaim&& other) noexcept
    : role_(other.role_)
    , place_(std::move(other.place_))
    , listeningSocket_(std::exchange(other.listeningSocket_, -1))
    , refusals_(std::move(other.refusals_))
{
}

InstanceClaim::~InstanceClaim()
{
    if (listeningSocket_ < 0)
        return;
    // A launch that ends before serving (no display, no sound server): the socket goes with it.
    InstanceClaimLock lock(place_.lockPath);
    ::close(listeningSocket_);
    lock.withdraw(place_.socketPath);
}

int InstanceClaim::takeListeningSocket()
{
    return std::exchange(listeningSocket_, -1);
}

} // namespace tandrel
