#include "app/InstanceClaim.h"
#include "app/SingleInstance.h"

#include "tests/platform/defaults/DefaultsTestSupport.h"
#include "tests/support/LogLines.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include <fcntl.h>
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

    std::unique_ptr<SingleInstance> becomePrimary(SingleInstance::Limits limits = {})
    {
        auto claim = InstanceClaim::claim(socketPath(), {{Kind::reopen, {}}});
        EXPECT_TRUE(claim.ok());
        if (!claim.ok())
            return nullptr;
        EXPECT_EQ(claim->role(), InstanceClaim::Role::primary);
        auto listener = std::make_unique<SingleInstance>(claim->takeListeningSocket(), socketPath(), limits);
        listener->setRequestHandler([this](const InstanceRequest& request) { received_.push_back(request); });
        return listener;
    }

    // A later launch, on a thread of its own: it waits for the answers of the instance, which
    // this thread's event loop gives.
    Result<InstanceClaim> launchLater(std::vector<InstanceRequest> requests)
    {
        auto later = std::async(std::launch::async, [path = socketPath(), requests = std::move(requests)] {
            return InstanceClaim::claim(path, requests);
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

TEST_F(SingleInstanceTest, RequestsBeforeTheHandlerWaitForIt)
{
    auto claim = InstanceClaim::claim(socketPath(), {});
    ASSERT_TRUE(claim.ok());
    SingleInstance listener(claim->takeListeningSocket(), socketPath());
    auto forwarded = launchLater({{Kind::url, "tandrel://early"}});
    ASSERT_TRUE(forwarded.ok());
    EXPECT_TRUE(forwarded->refusals().empty());
    listener.setRequestHandler([this](const InstanceRequest& request) { received_.push_back(request); });
    EXPECT_EQ(received_, (std::vector<InstanceRequest> {{Kind::url, "tandrel://early"}}));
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

    auto claim = InstanceClaim::claim(socketPath(), {{Kind::reopen, {}}});
    ASSERT_FALSE(claim.ok());
    EXPECT_EQ(claim.error().code, ETIMEDOUT);
    EXPECT_TRUE(fs::is_socket(socketPath()));
    for (int fd : waiting)
        ::close(fd);
    ::close(listener);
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

TEST_F(SingleInstanceTest, ConnectionsBeyondTheCapAreRefusedAndIdleOnesClosedWithoutWarnings)
{
    QtMessages qtMessages;
    auto primary = becomePrimary({4, 300ms});
    ASSERT_TRUE(primary);
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int index = 0; index < 6; ++index) {
        peers.push_back(std::make_unique<RawPeer>(socketPath()));
        ASSERT_TRUE(peers.back()->connected());
    }
    // The two beyond the cap are answered and closed at once; the four others when idle.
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
    EXPECT_EQ(log_->count("Connexion inactive d'une autre instance fermée"), 4u);
    EXPECT_EQ(log_->count("Connexions d'autres instances refusées"), 1u);
    EXPECT_TRUE(spinUntil([&] { return primary->openConnections() == 0; }));

    // Room again for a launch.
    auto later = launchLater({{Kind::url, "tandrel://mute"}});
    ASSERT_TRUE(later.ok());
    EXPECT_TRUE(later->refusals().empty());
    EXPECT_TRUE(QtMessages::all().empty()) << QtMessages::all().front();
}

} // namespace
} // namespace tandrel
