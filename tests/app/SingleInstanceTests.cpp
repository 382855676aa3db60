#include "app/SingleInstance.h"

#include "tests/platform/defaults/DefaultsTestSupport.h"
#include "tests/support/LogLines.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = InstanceRequest::Kind;

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

class SingleInstanceTest : public ::testing::Test {
protected:
    QString socketPath() const { return QString::fromStdString((dir_.path() / "tandrel.instance").string()); }

    std::unique_ptr<SingleInstance> becomePrimary()
    {
        auto claim = SingleInstance::claim(socketPath(), {{Kind::reopen, {}}});
        EXPECT_TRUE(claim.ok());
        if (!claim.ok())
            return nullptr;
        EXPECT_EQ(claim->role, SingleInstance::Role::primary);
        claim->listener->setRequestHandler([this](const InstanceRequest& request) { received_.push_back(request); });
        return std::move(claim->listener);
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
    EXPECT_EQ(fs::status(socketPath().toStdString()).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);

    const std::vector<InstanceRequest> sent = {{Kind::url, "tandrel://volume?set=40"}, {Kind::url, "tandrel:toggle"},
                                               {Kind::openSettings, {}}};
    auto second = SingleInstance::claim(socketPath(), sent);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->role, SingleInstance::Role::forwarded);
    EXPECT_FALSE(second->listener);
    ASSERT_TRUE(spinUntil([&] { return received_.size() == 3; }));
    EXPECT_EQ(received_, sent);
}

TEST_F(SingleInstanceTest, RequestsBeforeTheHandlerWaitForIt)
{
    auto claim = SingleInstance::claim(socketPath(), {});
    ASSERT_TRUE(claim.ok());
    auto forwarded = SingleInstance::claim(socketPath(), {{Kind::url, "tandrel://early"}});
    ASSERT_TRUE(forwarded.ok());
    spinUntil([] { return false; }, 300ms);
    claim->listener->setRequestHandler([this](const InstanceRequest& request) { received_.push_back(request); });
    EXPECT_EQ(received_, (std::vector<InstanceRequest> {{Kind::url, "tandrel://early"}}));
}

TEST_F(SingleInstanceTest, AStaleSocketOfACrashedInstanceIsRecovered)
{
    // A socket file that nobody listens on any more, as a killed instance leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().toStdString().c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(socketPath().toStdString()));

    auto primary = becomePrimary();
    ASSERT_TRUE(primary);
    EXPECT_TRUE(log_->contains("Socket d'instance abandonné supprimé"));
    auto second = SingleInstance::claim(socketPath(), {{Kind::reopen, {}}});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->role, SingleInstance::Role::forwarded);
}

// A listener that is there but takes no connection (its backlog is full) is alive: its socket
// stays, and the launch is told instead of listening beside it.
TEST_F(SingleInstanceTest, ABusyInstanceKeepsItsSocket)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().toStdString().c_str(), sizeof(address.sun_path) - 1);
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> waiting;
    for (int index = 0; index < 4; ++index) { // fill the backlog
        int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        waiting.push_back(client);
    }

    auto claim = SingleInstance::claim(socketPath(), {{Kind::reopen, {}}});
    ASSERT_FALSE(claim.ok());
    EXPECT_EQ(claim.error().code, ETIMEDOUT);
    EXPECT_TRUE(fs::is_socket(socketPath().toStdString()));
    for (int fd : waiting)
        ::close(fd);
    ::close(listener);
}

TEST_F(SingleInstanceTest, AForeignFileInThePlaceIsRemovedNeverFollowed)
{
    auto target = dir_.path() / "target";
    testing::writeFile(target, "keep me");
    fs::create_symlink(target, socketPath().toStdString());
    auto primary = becomePrimary();
    ASSERT_TRUE(primary);
    EXPECT_EQ(testing::readFile(target), "keep me");
    EXPECT_FALSE(fs::is_symlink(socketPath().toStdString()));

    primary.reset();
    fs::remove(socketPath().toStdString());
    testing::writeFile(socketPath().toStdString(), "a plain file");
    EXPECT_TRUE(becomePrimary());
}

TEST_F(SingleInstanceTest, BadMessagesAreDroppedAndLoggedAndAFloodEndsTheConnection)
{
    auto primary = becomePrimary();
    ASSERT_TRUE(primary);
    QLocalSocket peer;
    peer.connectToServer(socketPath());
    ASSERT_TRUE(peer.waitForConnected(5000));
    auto bytes = encodeInstanceMessage("rm -rf /") + encodeInstanceMessage("tandrel://fine")
        + encodeInstanceMessage(std::string("tandrel://\x01", 11));
    peer.write(bytes.data(), static_cast<qint64>(bytes.size()));
    peer.waitForBytesWritten(5000);
    ASSERT_TRUE(spinUntil([&] { return received_.size() == 1 && log_->count("Demande d'une autre instance ignorée") == 2; }));
    EXPECT_EQ(received_.front().url, "tandrel://fine");
    EXPECT_TRUE(log_->contains("« tandrel://? »"));

    std::string huge(4, '\xFF');
    peer.write(huge.data(), 4);
    peer.waitForBytesWritten(5000);
    EXPECT_TRUE(spinUntil([&] {
        peer.waitForReadyRead(10);
        return peer.state() == QLocalSocket::UnconnectedState;
    }));
    EXPECT_TRUE(log_->contains("Connexion d'une autre instance fermée"));
    EXPECT_EQ(received_.size(), 1u);
}

} // namespace
} // namespace tandrel
