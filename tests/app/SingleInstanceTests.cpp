#include "app/InstanceClaim.h"
#include "app/SingleInstance.h"

#include "tests/platform/defaults/DefaultsTestSupport.h"
#include "tests/support/LogLines.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <latch>
#include <optional>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = InstanceRequest::Kind;

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// Qt's warnings while a test runs (an aborted connection once printed one on standard error).
class QtMessages {
public:
    QtMessages() { previous_ = qInstallMessageHandler(&QtMessages::collect); }
    ~QtMessages() { qInstallMessageHandler(previous_); }
    static std::vector<std::string> all()
    {
        std::lock_guard guard(lock_);
        return messages_;
    }

private:
    static void collect(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        std::lock_guard guard(lock_);
        messages_.push_back(message.toStdString());
    }
    static inline std::mutex lock_;
    static inline std::vector<std::string> messages_;
    QtMessageHandler previous_ = nullptr;
};

// A peer that speaks the channel's bytes by hand, without blocking the test's event loop.
class RawPeer {
public:
    explicit RawPeer(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawPeer() { ::close(fd_); }
    int fd() const { return fd_; }
    bool connected() const { return connected_; }
    void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
    // Reads what has arrived; true once the instance has closed the connection.
    bool ended()
    {
        char buffer[4096];
        for (;;) {
            const auto got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got > 0) {
                received_.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            return got == 0 || (errno != EAGAIN && errno != EINTR);
        }
    }
    std::vector<std::string> replies()
    {
        ended();
        std::vector<std::string> all;
        std::string rest = received_;
        while (auto reply = takeInstanceMessage(rest))
            all.push_back(*reply);
        return all;
    }

private:
    int fd_;
    bool connected_ = false;
    std::string received_;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    std::string socketPath() const { return (dir_.path() / "tandrel.instance").string(); }
    InstancePlace place() const { return {(dir_.path() / "instance.lock").string(), socketPath()}; }

    std::unique_ptr<SingleInstance> becomePrimary(SingleInstance::Limits limits = {})
    {
        auto claim = InstanceClaim::claim(place(), {{Kind::reopen, {}}});
        EXPECT_TRUE(claim.ok());
        if (!claim.ok())
            return nullptr;
        EXPECT_EQ(claim->role(), InstanceClaim::Role::primary);
        return serve(*claim, limits);
    }

    // The listener of a primary claim, whose requests this test receives.
    std::unique_ptr<SingleInstance> serve(InstanceClaim& claim, SingleInstance::Limits limits = {})
    {
        auto listener = std::make_unique<SingleInstance>(claim.takeListeningSocket(), claim.place(), limits);
        listener->setRequestHandler([this](const InstanceRequest& request) { received_.push_back(request); });
        return listener;
    }

    // A later launch, on a thread of its own: it waits for the answers of the instance, which
    // this thread's event loop gives.
    Result<InstanceClaim> launchLater(std::vector<InstanceRequest> requests) { return launchLater(place(), std::move(requests)); }
    Result<InstanceClaim> launchLater(InstancePlace place, std::vector<InstanceRequest> requests)
    {
        auto later = std::async(std::launch::async, [place = std::move(place), requests = std::move(requests)] {
            return InstanceClaim::claim(place, requests);
        });
        EXPECT_TRUE(spinUntil([&] { return later.wait_for(0ms) == std::future_status::ready; }));
        return later.get();
    }

    testing::TemporaryDirectory dir_;
    std::vector<InstanceRequest> received_;
    std::shared_ptr<testing::LogLines> log_ = testing::LogLines::install();
    testing::LogSinkReset resetLog_;
};

TEST_F(SingleInstanceTest, ALaterLaunchForwardsItsRequestsInOrder)
{
    auto primary = becomePrimary();
    ASSERT_TRUE(primary);
    EXPECT_EQ(fs::status(socketPath()).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    const std::vector<InstanceRequest> sent = {{Kind::url, "tandrel://volume?set=40"}, {Kind::url, "tandrel:toggle"},
                                               {Kind::openSettings, {}}};
    auto second = launchLater(sent);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->role(), InstanceClaim::Role::forwarded);
    EXPECT_EQ(second->takeListeningSocket(), -1);
    EXPECT_TRUE(second->refusals().empty());
    ASSERT_TRUE(spinUntil([&] { return received_.size() == 3; }));
    EXPECT_EQ(received_, sent);
}

// A request is answered once it has run: a launch that asks before the handler exists waits.
TEST_F(SingleInstanceTest, RequestsBeforeTheHandlerWaitForIt)
{
    auto claim = InstanceClaim::claim(place(), {});
    ASSERT_TRUE(claim.ok());
    SingleInstance listener(claim->takeListeningSocket(), place());
    auto later = std::async(std::launch::async,
                            [place = place()] { return InstanceClaim::claim(place, {{Kind::url, "tandrel://early"}}); });
    EXPECT_FALSE(spinUntil([&] { return later.wait_for(0ms) == std::future_status::ready; }, 300ms));
    listener.setRequestHandler([this](const InstanceRequest& request) { received_.push_back(request); });
    EXPECT_EQ(received_, (std::vector<InstanceRequest> {{Kind::url, "tandrel://early"}}));
    ASSERT_TRUE(spinUntil([&] { return later.wait_for(0ms) == std::future_status::ready; }));
    auto forwarded = later.get();
    ASSERT_TRUE(forwarded.ok()) << forwarded.error().message;
    EXPECT_TRUE(forwarded->refusals().empty());
}

// The launch learns what each request came to, in the order it sent them, whatever order the
// instance carries them out in.
TEST_F(SingleInstanceTest, EachAnswerSaysWhatItsRequestCameTo)
{
    auto claim = InstanceClaim::claim(place(), {});
    ASSERT_TRUE(claim.ok());
    SingleInstance listener(claim->takeListeningSocket(), place());
    std::vector<std::pair<InstanceRequest, SingleInstance::Reply>> held;
    listener.setRequestHandler([&](const InstanceRequest& request, SingleInstance::Reply reply) {
        held.emplace_back(request, std::move(reply));
    });
    auto later = std::async(std::launch::async, [place = place()] {
        return InstanceClaim::claim(place, {{Kind::url, "tandrel://volume?set=NaN"}, {Kind::url, "tandrel://frobnicate"},
                                           {Kind::openSettings, {}}});
    });
    ASSERT_TRUE(spinUntil([&] { return held.size() == 3; }));
    held[2].second(std::nullopt);
    held[1].second("unknown command \"frobnicate\"");
    EXPECT_FALSE(spinUntil([&] { return later.wait_for(0ms) == std::future_status::ready; }, 200ms));
    held[0].second("volume: \"NaN\" is not a number");
    ASSERT_TRUE(spinUntil([&] { return later.wait_for(0ms) == std::future_status::ready; }));
    auto forwarded = later.get();
    ASSERT_TRUE(forwarded.ok()) << forwarded.error().message;
    EXPECT_EQ(forwarded->refusals(),
              (std::vector<std::string> {"«tandrel://volume?set=NaN»: volume: \"NaN\" is not a number",
                                         "«tandrel://frobnicate»: unknown command \"frobnicate\""}));
    held[0].second(std::nullopt); // a second answer to one request changes nothing
}

TEST_F(SingleInstanceTest, AStaleSocketOfACrashedInstanceIsRecovered)
{
    // A socket file that nobody listens on any more, as a killed instance leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(socketPath()));

    auto primary = becomePrimary();
    ASSERT_TRUE(primary);
    EXPECT_TRUE(log_->contains("Socket d'instance abandonné supprimé"));
    auto second = launchLater({{Kind::reopen, {}}});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->role(), InstanceClaim::Role::forwarded);
}

// The socket's folder is one that only this user can have made: a folder planted by another user
// (or open to others, or a link) is passed over with a log line, never shared.
TEST_F(SingleInstanceTest, TheSocketGoesOnlyInAPrivateFolderOfThisUser)
{
    const uid_t me = ::getuid();
    const uid_t other = 12345;
    const auto runtime = dir_.path() / "runtime";
    const auto temporary = dir_.path() / "tmp";
    const auto cache = dir_.path() / "cache";
    const auto planted = temporary / ("tandrel-" + std::to_string(me));
    struct Row {
        const char* name;
        std::function<void()> arrange;
        InstanceFolders folders;
        std::optional<fs::path> chosen; // none: no usable folder
        const char* logged;             // the reason a folder was passed over, if one was
    };
    auto folders = [&](std::string runtimeDirectory, uid_t uid = ::getuid()) {
        return InstanceFolders {std::move(runtimeDirectory), temporary.string(), cache.string(), uid, dir_.path().string()};
    };
    auto makeFolder = [](const fs::path& path, mode_t mode) {
        fs::create_directories(path);
        ::chmod(path.c_str(), mode);
    };
    std::vector<Row> rows = {
        {"the private runtime folder", [&] { makeFolder(runtime, 0700); }, folders(runtime),
         runtime / "tandrel.instance", nullptr},
        {"a runtime folder open to others", [&] { makeFolder(runtime, 0755); }, folders(runtime),
         planted / "tandrel.instance", "open to other users (mode 0755)"},
        {"no runtime folder", [] {}, folders(""), planted / "tandrel.instance", nullptr},
        {"a temporary folder open to others", [&] { makeFolder(planted, 0777); }, folders(""),
         cache / "tandrel" / "tandrel.instance", "open to other users (mode 0777)"},
        {"a link in the temporary folder's place",
         [&] {
             makeFolder(dir_.path() / "mine", 0700);
             fs::create_directories(temporary);
             fs::create_directory_symlink(dir_.path() / "mine", planted);
         },
         folders(""), cache / "tandrel" / "tandrel.instance", "a link, not a folder"},
        // Checked against a user these folders are not of: none of them is taken.
        {"folders of another user", [] {}, folders("", other), std::nullopt, "owned by uid"},
        {"a socket path too long for its address", [] {},
         InstanceFolders {"", "", (dir_.path() / std::string(120, 'c')).string(), me, dir_.path().string()}, std::nullopt,
         "longer than 107 bytes"},
    };
    if (::geteuid() == 0) {
        // Planted by another user, as root can do it here.
        rows.push_back({"a temporary folder of another user",
                        [&] {
                            makeFolder(planted, 0700);
                            ASSERT_EQ(::chown(planted.c_str(), other, other), 0);
                        },
                        folders(""), cache / "tandrel" / "tandrel.instance", "owned by uid 12345"});
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& made : {runtime, temporary, cache, dir_.path() / "mine"})
            fs::remove_all(made);
        fs::create_directories(temporary);
        log_->clear();
        row.arrange();
        auto path = InstanceClaim::socketPathIn(row.folders);
        if (row.chosen) {
            ASSERT_TRUE(path.ok()) << path.error().message;
            EXPECT_EQ(*path, row.chosen->string());
            const auto folder = fs::path(*path).parent_path();
            EXPECT_EQ(fs::status(folder).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
        } else {
            ASSERT_FALSE(path.ok());
            EXPECT_NE(path.error().message.find("no private folder"), std::string::npos) << path.error().message;
        }
        if (row.logged) {
            EXPECT_TRUE(log_->contains(std::string("E Dossier du socket d'instance écarté : ")));
            EXPECT_TRUE(log_->contains(row.logged)) << row.logged;
        } else {
            EXPECT_TRUE(log_->lines().empty()) << log_->lines().front();
        }
    }
    // What another user planted is left as it was, empty.
    if (::geteuid() == 0) {
        struct stat info {};
        ASSERT_EQ(::lstat(planted.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, other);
        EXPECT_TRUE(fs::is_empty(planted));
    }
}

// The lock is one file per user, named alike by every environment: in the home's own cache
// folder, whatever $XDG_CACHE_HOME says, and never in a folder another user could have made.
TEST_F(SingleInstanceTest, TheLockIsOnePrivateFileOfTheHomeWhateverTheEnvironment)
{
    const auto home = dir_.path() / "home";
    const auto lockFolder = home / ".cache" / "tandrel";
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::string homeDirectory;
        std::string cacheDirectory;
        const char* error; // none: the lock is in lockFolder
    };
    const Row rows[] = {
        {"no cache folder yet", [&] { fs::create_directories(home); }, home.string(), "", nullptr},
        {"another cache folder", [&] { fs::create_directories(home); }, home.string(),
         (dir_.path() / "elsewhere").string(), nullptr},
        {"a lock folder open to others",
         [&] {
             fs::create_directories(lockFolder);
             ::chmod(lockFolder.c_str(), 0777);
         },
         home.string(), "", "is not private (open to other users (mode 0777))"},
        {"no home", [] {}, "", "", "no home folder for the instance lock"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(home);
        row.arrange();
        auto lock = InstanceClaim::lockPathIn({"", "", row.cacheDirectory, ::getuid(), row.homeDirectory});
        if (row.error) {
            ASSERT_FALSE(lock.ok());
            EXPECT_NE(lock.error().message.find(row.error), std::string::npos) << lock.error().message;
            continue;
        }
        ASSERT_TRUE(lock.ok()) << lock.error().message;
        EXPECT_EQ(*lock, (lockFolder / "instance.lock").string());
        EXPECT_EQ(fs::status(lockFolder).permissions(), fs::perms::owner_all);
    }

    // A lock file that is a link is not followed: the launch cannot decide, and says so.
    const auto target = dir_.path() / "target";
    testing::writeFile(target, "keep me");
    fs::create_symlink(target, place().lockPath);
    auto claim = InstanceClaim::claim(place(), {});
    ASSERT_FALSE(claim.ok());
    EXPECT_NE(claim.error().message.find("lock " + place().lockPath), std::string::npos) << claim.error().message;
    EXPECT_EQ(testing::readFile(target), "keep me");
    EXPECT_FALSE(fs::exists(socketPath()));
}

// A launch whose environment would put the socket elsewhere (no XDG_RUNTIME_DIR, a temporary
// folder another user took and then removed) finds the instance where the lock records it; a
// record of an instance that is gone, or one in a folder that is no longer private, is not
// followed.
TEST_F(SingleInstanceTest, ALaunchThatWouldListenElsewhereFindsTheInstanceTheLockRecords)
{
    const auto folder = [&](const char* name, mode_t mode) {
        fs::create_directories(dir_.path() / name);
        ::chmod((dir_.path() / name).c_str(), mode);
        return InstancePlace {place().lockPath, (dir_.path() / name / "tandrel.instance").string()};
    };
    const auto elsewhere = folder("elsewhere", 0700);
    {
        SCOPED_TRACE("an instance that listens");
        auto primary = becomePrimary();
        ASSERT_TRUE(primary);
        auto later = launchLater(elsewhere, {{Kind::url, "tandrel://status"}});
        ASSERT_TRUE(later.ok()) << later.error().message;
        EXPECT_EQ(later->role(), InstanceClaim::Role::forwarded);
        EXPECT_EQ(later->socketPath(), socketPath());
        EXPECT_EQ(received_, (std::vector<InstanceRequest> {{Kind::url, "tandrel://status"}}));
        EXPECT_FALSE(fs::exists(elsewhere.socketPath));
        EXPECT_EQ(testing::readFile(place().lockPath), socketPath());
    }
    EXPECT_EQ(testing::readFile(place().lockPath), ""); // the listener takes its record when it goes
    {
        SCOPED_TRACE("an instance that was killed");
        auto killed = InstanceClaim::claim(place(), {});
        ASSERT_TRUE(killed.ok());
        ::close(killed->takeListeningSocket()); // its socket file and its record stay
        auto next = InstanceClaim::claim(elsewhere, {});
        ASSERT_TRUE(next.ok()) << next.error().message;
        EXPECT_EQ(next->role(), InstanceClaim::Role::primary);
        EXPECT_FALSE(fs::exists(socketPath()));
        EXPECT_TRUE(log_->contains("Socket d'instance abandonné supprimé : " + socketPath()));
        EXPECT_EQ(testing::readFile(place().lockPath), elsewhere.socketPath);
    }
    {
        SCOPED_TRACE("a record in a folder open to others");
        const auto open = folder("open", 0777);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, open.socketPath.c_str(), sizeof(address.sun_path) - 1);
        const int stranger = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_EQ(::bind(stranger, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(stranger, 4), 0);
        testing::writeFile(place().lockPath, open.socketPath);
        auto next = InstanceClaim::claim(place(), {{Kind::reopen, {}}});
        ASSERT_TRUE(next.ok()) << next.error().message;
        EXPECT_EQ(next->role(), InstanceClaim::Role::primary);
        EXPECT_LT(::accept(stranger, nullptr, nullptr), 0); // never connected to
        EXPECT_TRUE(log_->contains("E Emplacement d'instance enregistré écarté : " + open.socketPath
                                   + " (open to other users (mode 0777))"));
        EXPECT_TRUE(fs::is_socket(open.socketPath));
        ::close(stranger);
    }
}

// Launches of two environments at one moment (with and without XDG_RUNTIME_DIR) share one lock:
// one of them listens, and every other hands its request over to it.
TEST_F(SingleInstanceTest, LaunchesOfTwoEnvironmentsAtOnceLeaveOneInstance)
{
    fs::create_directories(dir_.path() / "runtime");
    ::chmod((dir_.path() / "runtime").c_str(), 0700);
    const InstancePlace places[] = {place(), {place().lockPath, (dir_.path() / "runtime" / "tandrel.instance").string()}};
    constexpr int kLaunches = 16;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        received_.clear();
        std::vector<std::future<Result<InstanceClaim>>> launches;
        std::latch together(kLaunches); // all claim at one moment, not as their threads come up
        for (int index = 0; index < kLaunches; ++index) {
            launches.push_back(std::async(std::launch::async, [place = places[index % 2], index, &together] {
                together.arrive_and_wait();
                return InstanceClaim::claim(place, {{Kind::url, "tandrel://volume?set=" + std::to_string(index)}});
            }));
        }
        std::vector<std::unique_ptr<SingleInstance>> listeners;
        std::vector<bool> taken(kLaunches, false);
        int forwarded = 0;
        ASSERT_TRUE(spinUntil([&] {
            for (int index = 0; index < kLaunches; ++index) {
                if (taken[index] || launches[index].wait_for(0ms) != std::future_status::ready)
                    continue;
                taken[index] = true;
                auto claim = launches[index].get();
                EXPECT_TRUE(claim.ok()) << claim.error().message;
                if (claim.ok() && claim->role() == InstanceClaim::Role::primary)
                    listeners.push_back(serve(*claim));
                else if (claim.ok())
                    forwarded += claim->refusals().empty() ? 1 : 0;
            }
            return std::all_of(taken.begin(), taken.end(), [](bool value) { return value; });
        }));
        EXPECT_EQ(listeners.size(), 1u);
        EXPECT_EQ(forwarded, kLaunches - 1);
        EXPECT_EQ(received_.size(), static_cast<std::size_t>(kLaunches - 1));
        listeners.clear();
        EXPECT_FALSE(fs::exists(places[0].socketPath));
        EXPECT_FALSE(fs::exists(places[1].socketPath));
    }
}

// A listener that is there but takes no connection (its backlog is full) is alive: its socket
// stays, and the launch is told instead of listening beside it.
TEST_F(SingleInstanceTest, ABusyInstanceKeepsItsSocket)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof(address.sun_path) - 1);
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> waiting;
    for (int index = 0; index < 4; ++index) { // fill the backlog
        int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        waiting.push_back(client);
    }

    auto claim = InstanceClaim::claim(place(), {{Kind::reopen, {}}});
    ASSERT_FALSE(claim.ok());
    EXPECT_EQ(claim.error().code, ETIMEDOUT);
    EXPECT_TRUE(fs::is_socket(socketPath()));
    for (int fd : waiting)
        ::close(fd);
    ::close(listener);
}

// The wait for answers ends on events, not on a time: an instance that ends before it answers
// (killed while it starts, its launch's connection still in the backlog) ends the wait at once,
// long before the limit that only a hanging instance reaches.
TEST_F(SingleInstanceTest, AnInstanceThatEndsBeforeAnsweringEndsTheWaitAtOnce)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof(address.sun_path) - 1);
    int starting = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(starting, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(starting, 4), 0);
    auto later = std::async(std::launch::async, [place = place()] {
        return InstanceClaim::claim(place, {{Kind::url, "tandrel://status"}});
    });
    // Connected and waiting: the connection is in the backlog.
    ASSERT_TRUE(spinUntil([&] {
        pollfd pending {starting, POLLIN, 0};
        return ::poll(&pending, 1, 0) == 1;
    }));
    ::close(starting);
    ASSERT_TRUE(spinUntil([&] { return later.wait_for(0ms) == std::future_status::ready; }));
    auto claim = later.get();
    ASSERT_TRUE(claim.ok()) << claim.error().message;
    EXPECT_EQ(claim->refusals(),
              std::vector<std::string> {"«tandrel://status»: it ended the connection without an answer"});
}

TEST_F(SingleInstanceTest, AForeignFileInThePlaceIsRemovedNeverFollowed)
{
    auto target = dir_.path() / "target";
    testing::writeFile(target, "keep me");
    fs::create_symlink(target, socketPath());
    auto primary = becomePrimary();
    ASSERT_TRUE(primary);
    EXPECT_EQ(testing::readFile(target), "keep me");
    EXPECT_FALSE(fs::is_symlink(socketPath()));

    primary.reset();
    EXPECT_FALSE(fs::exists(socketPath())); // the listener removes its socket when it goes
    testing::writeFile(socketPath(), "a plain file");
    EXPECT_TRUE(becomePrimary());
}

TEST_F(SingleInstanceTest, BadMessagesAreAnsweredDroppedAndLoggedAndAFloodEndsTheConnection)
{
    QtMessages qtMessages;
    auto primary = becomePrimary();
    ASSERT_TRUE(primary);
    RawPeer peer(socketPath());
    ASSERT_TRUE(peer.connected());
    peer.send(encodeInstanceMessage("rm -rf /") + encodeInstanceMessage("tandrel://fine")
              + encodeInstanceMessage(std::string("tandrel://\x01", 11)));
    ASSERT_TRUE(spinUntil([&] { return received_.size() == 1 && log_->count("Demande d'une autre instance ignorée") == 2; }));
    EXPECT_EQ(received_.front().url, "tandrel://fine");
    EXPECT_TRUE(log_->contains("« tandrel://? »"));
    ASSERT_TRUE(spinUntil([&] { return peer.replies().size() == 3; }));
    EXPECT_EQ(peer.replies(),
              (std::vector<std::string> {"refused: not a Tandrel request", "ok", "refused: not a Tandrel request"}));

    peer.send(std::string(4, '\xFF'));
    EXPECT_TRUE(spinUntil([&] { return peer.ended(); }));
    EXPECT_EQ(peer.replies().back(), "refused: a message of 4294967295 bytes, more than 65536");
    EXPECT_TRUE(log_->contains("Connexion d'une autre instance fermée"));
    EXPECT_EQ(received_.size(), 1u);
    EXPECT_TRUE(spinUntil([&] { return primary->openConnections() == 0; }));
    EXPECT_TRUE(QtMessages::all().empty()) << QtMessages::all().front();
}

// What a later launch learns of each request: the refused ones, each with its reason.
TEST_F(SingleInstanceTest, ALaunchLearnsWhichRequestsWereRefusedAndWhy)
{
    auto primary = becomePrimary();
    ASSERT_TRUE(primary);
    const struct {
        const char* name;
        std::vector<InstanceRequest> requests;
        std::vector<std::string> refusals;
    } cases[] = {
        {"all taken", {{Kind::url, "tandrel://mute"}, {Kind::reopen, {}}}, {}},
        {"overlong UTF-8", {{Kind::url, "tandrel://source?app=\xC0\xAF"}, {Kind::url, "tandrel://mute"}},
         {"«tandrel://source?app=??»: not a Tandrel request"}},
        {"too long",
         {{Kind::url, "tandrel://volume?set=" + std::string(100'000, '4')}, {Kind::url, "tandrel://mute"}},
         {"«tandrel://volume?set=" + std::string(99, '4') + "…»: a message of 100021 bytes, more than 65536",
          "«tandrel://mute»: it ended the connection without an answer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto launch = launchLater(c.requests);
        ASSERT_TRUE(launch.ok()) << launch.error().message;
        EXPECT_EQ(launch->role(), InstanceClaim::Role::forwarded);
        EXPECT_EQ(launch->refusals(), c.refusals);
    }
}

TEST_F(SingleInstanceTest, ConnectionsBeyondTheCapAreRefusedAndHeldOnesClosedWithoutWarnings)
{
    QtMessages qtMessages;
    auto primary = becomePrimary({4, 300ms});
    ASSERT_TRUE(primary);
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int index = 0; index < 6; ++index) {
        peers.push_back(std::make_unique<RawPeer>(socketPath()));
        ASSERT_TRUE(peers.back()->connected());
    }
    // The two beyond the cap are answered and closed at once; the four others at their lifetime.
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(peers.begin(), peers.end(), [](auto& peer) { return peer->ended(); });
    }));
    int refused = 0;
    for (auto& peer : peers) {
        auto replies = peer->replies();
        refused += replies == std::vector<std::string> {"refused: too many connections"} ? 1 : 0;
        EXPECT_TRUE(replies.empty() || replies.size() == 1);
    }
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(log_->count("Connexion d'une autre instance fermée au bout de 300 ms"), 4u);
    EXPECT_EQ(log_->count("Connexions d'autres instances refusées"), 1u);
    EXPECT_TRUE(spinUntil([&] { return primary->openConnections() == 0; }));

    // Room again for a launch.
    auto later = launchLater({{Kind::url, "tandrel://mute"}});
    ASSERT_TRUE(later.ok());
    EXPECT_TRUE(later->refusals().empty());
    EXPECT_TRUE(QtMessages::all().empty()) << QtMessages::all().front();
}

// The slips of a channel under pressure: a peer that trickles bytes is closed at the lifetime
// (500 ms; it trickles every 50 ms for up to 6 s, eleven times the 530 ms it lives under
// AddressSanitizer on two loaded cores), and a burst of 64 launches at one
// moment waits in the backlog and is served, none refused.
TEST_F(SingleInstanceTest, ATricklingPeerIsClosedAtTheLifetimeAndABurstOf64IsServed)
{
    QtMessages qtMessages;
    {
        SCOPED_TRACE("a byte every 50 ms");
        auto primary = becomePrimary({64, 500ms});
        ASSERT_TRUE(primary);
        RawPeer peer(socketPath());
        ASSERT_TRUE(peer.connected());
        const std::string message = encodeInstanceMessage("tandrel://volume?set=" + std::string(200, '4'));
        const auto start = std::chrono::steady_clock::now();
        std::size_t sent = 0;
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() - start < 6s) {
            if (sent < message.size())
                ::send(peer.fd(), message.data() + sent++, 1, MSG_NOSIGNAL);
            spinUntil([&] { return peer.ended(); }, 50ms);
            ended = peer.ended();
        }
        const auto lived = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(ended) << "still open after "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(lived).count() << " ms";
        EXPECT_GE(lived, 450ms); // a timer fires no earlier than its interval less its slack
        EXPECT_TRUE(received_.empty());
        EXPECT_EQ(log_->count("Connexion d'une autre instance fermée au bout de 500 ms"), 1u);
    }
    {
        SCOPED_TRACE("64 at one moment");
        auto primary = becomePrimary();
        ASSERT_TRUE(primary);
        // The event loop does not run while they connect: all of them wait in the backlog.
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int index = 0; index < 64; ++index) {
            peers.push_back(std::make_unique<RawPeer>(socketPath()));
            ASSERT_TRUE(peers.back()->connected()) << "launch " << index << ": " << std::strerror(errno);
            peers.back()->send(encodeInstanceMessage("reopen"));
        }
        ASSERT_TRUE(spinUntil([&] {
            return std::all_of(peers.begin(), peers.end(), [](auto& peer) { return peer->replies().size() == 1; });
        }));
        for (auto& peer : peers)
            EXPECT_EQ(peer->replies(), std::vector<std::string> {"ok"});
        EXPECT_EQ(received_.size(), 64u);
        peers.clear();
        ASSERT_TRUE(spinUntil([&] { return primary->openConnections() == 0; }));

        // And as launches do it, each on its own thread while the instance serves.
        received_.clear();
        std::vector<std::future<Result<InstanceClaim>>> launches;
        for (int index = 0; index < 64; ++index) {
            launches.push_back(std::async(std::launch::async, [place = place()] {
                return InstanceClaim::claim(place, {{Kind::url, "tandrel://toggle"}});
            }));
        }
        ASSERT_TRUE(spinUntil([&] {
            return std::all_of(launches.begin(), launches.end(),
                               [](auto& launch) { return launch.wait_for(0ms) == std::future_status::ready; });
        }));
        for (auto& launch : launches) {
            auto claim = launch.get();
            ASSERT_TRUE(claim.ok()) << claim.error().message;
            EXPECT_EQ(claim->role(), InstanceClaim::Role::forwarded);
            EXPECT_TRUE(claim->refusals().empty()) << claim->refusals().front();
        }
        EXPECT_EQ(received_.size(), 64u);
    }
    EXPECT_TRUE(QtMessages::all().empty()) << QtMessages::all().front();
}

} // namespace
} // namespace tandrel
