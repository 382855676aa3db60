#include "app/SingleInstance.h"

#include "core/DiagnosticLogger.h"

#include <QDir>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kWriteTimeoutMs = 3000;
constexpr int kClaimAttempts = 3;

void logLine(const std::string& message, bool isError)
{
    DiagnosticLogger::shared().log(LogCategory::sync, message, isError);
}

// A peer's text as it may appear in the log: printable ASCII, cut short.
std::string printable(std::string_view text)
{
    constexpr std::size_t limit = 120;
    std::string shown;
    for (char c : text.substr(0, limit)) {
        auto byte = static_cast<unsigned char>(c);
        shown.push_back(byte >= 0x20 && byte < 0x7F ? c : '?');
    }
    if (text.size() > limit)
        shown += "…";
    return shown;
}

Error systemError(const std::string& what)
{
    return Error {"SingleInstance", errno, what + ": " + std::strerror(errno)};
}

// A private folder: ours, not a link, closed to others.
bool isPrivateFolder(const QByteArray& path)
{
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()
        && (info.st_mode & 077) == 0;
}

// Held while a launch decides between forwarding and listening.
class ClaimLock {
public:
    explicit ClaimLock(const QByteArray& path)
        : fd_(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~ClaimLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    ClaimLock(const ClaimLock&) = delete;
    ClaimLock& operator=(const ClaimLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

enum class Existing { nothing, socket, other };

Existing whatIsAt(const QByteArray& path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return Existing::nothing;
    if (S_ISSOCK(info.st_mode) && info.st_uid == ::getuid())
        return Existing::socket;
    return Existing::other;
}

enum class Forwarding { delivered, nobodyListens, noAnswer };

Forwarding forward(const QString& socketPath, const std::vector<InstanceRequest>& requests)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        auto error = socket.error();
        return error == QLocalSocket::ConnectionRefusedError || error == QLocalSocket::ServerNotFoundError
            ? Forwarding::nobodyListens
            : Forwarding::noAnswer;
    }
    QByteArray bytes;
    for (const auto& request : requests) {
        auto message = encodeInstanceMessage(request.text());
        bytes.append(message.data(), static_cast<qsizetype>(message.size()));
    }
    socket.write(bytes);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(kWriteTimeoutMs))
            return Forwarding::noAnswer;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kWriteTimeoutMs);
    return Forwarding::delivered;
}

} // namespace

Result<QString> SingleInstance::defaultSocketPath()
{
    QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateFolder(runtime))
        return QString::fromLocal8Bit(runtime) + "/tandrel.instance";
    QByteArray folder = QDir::tempPath().toLocal8Bit() + "/tandrel-" + QByteArray::number(::getuid());
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return systemError("mkdir " + folder.toStdString());
    if (!isPrivateFolder(folder))
        return Error {"SingleInstance", EPERM, folder.toStdString() + " is not a private folder of this user"};
    return QString::fromLocal8Bit(folder) + "/tandrel.instance";
}

Result<SingleInstance::Claim> SingleInstance::claim(const QString& socketPath,
                                                      const std::vector<InstanceRequest>& requests)
{
    const QByteArray path = socketPath.toLocal8Bit();
    ClaimLock lock(path + ".lock");
    if (!lock.held())
        return systemError("lock " + path.toStdString() + ".lock");

    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    instance->server_.setSocketOptions(QLocalServer::UserAccessOption);
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        auto existing = whatIsAt(path);
        if (existing == Existing::socket) {
            auto forwarding = forward(socketPath, requests);
            if (forwarding == Forwarding::delivered)
                return Claim {Role::forwarded, nullptr};
            // A listener that accepts but does not read, or a full backlog: an instance that
            // is alive but busy keeps its socket.
            if (forwarding == Forwarding::noAnswer)
                return Error {"SingleInstance", ETIMEDOUT, "the running instance does not answer on " + path.toStdString()};
        }
        if (existing != Existing::nothing) {
            // Nobody answers there, or it is no socket of ours: a crashed instance's leftover or
            // something put in its place. Removed, never connected through.
            logLine("Socket d'instance abandonné supprimé : " + path.toStdString(), false);
            if (::unlink(path.constData()) != 0 && errno != ENOENT)
                return systemError("unlink " + path.toStdString());
        }
        if (instance->server_.listen(socketPath)) {
            connect(&instance->server_, &QLocalServer::newConnection, instance.get(),
                    [raw = instance.get()] { raw->acceptConnections(); });
            return Claim {Role::primary, std::move(instance)};
        }
        // Lost to a launch that does not take the lock, or the file came back: look again.
        logLine("Écoute du socket d'instance impossible (" + instance->server_.errorString().toStdString()
                    + "), nouvel essai",
                true);
    }
    return Error {"SingleInstance", EADDRINUSE, "cannot listen on " + path.toStdString()};
}

void SingleInstance::setRequestHandler(RequestHandler handler)
{
    handler_ = std::move(handler);
    while (handler_ && !early_.empty()) {
        auto request = std::move(early_.front());
        early_.pop_front();
        handler_(request);
    }
}

void SingleInstance::deliver(InstanceRequest request)
{
    if (handler_)
        handler_(request);
    else
        early_.push_back(std::move(request));
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        auto reader = std::make_shared<InstanceMessageReader>();
        auto consume = [this, socket, reader] {
            auto bytes = socket->readAll();
            if (bytes.isEmpty() || reader->failed())
                return;
            auto requests = reader->feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            for (const auto& rejected : reader->takeRejected())
                logLine("Demande d'une autre instance ignorée : « " + printable(rejected) + " »", true);
            if (reader->failed()) {
                logLine("Connexion d'une autre instance fermée : " + reader->failure(), true);
                socket->abort();
            }
            for (auto& request : requests)
                deliver(std::move(request));
        };
        connect(socket, &QLocalSocket::readyRead, this, consume);
        connect(socket, &QLocalSocket::disconnected, this, [socket, reader, consume] {
            consume(); // what arrived together with the end
            if (!reader->failed() && !reader->atMessageBoundary())
                logLine("Demande incomplète d'une autre instance ignorée", true);
            socket->deleteLater();
        });
        consume();
    }
}

} // namespace tandrel
