#include "app/SingleInstance.h"

#include "app/InstanceClaimLock.h"
#include "core/DiagnosticLogger.h"

#include <QLocalSocket>
#include <QTimer>

#include <memory>
#include <unistd.h>

namespace tandrel {

namespace {

void logChannel(const std::string& message, bool isError)
{
    DiagnosticLogger::shared().log(LogCategory::sync, message, isError);
}

void writeReplies(QLocalSocket* socket, const std::string& bytes)
{
    if (!bytes.empty())
        socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

} // namespace

SingleInstance::SingleInstance(int listeningSocket, std::string socketPath, Limits limits)
    : socketPath_(std::move(socketPath))
    , limits_(limits)
{
    if (!server_.listen(listeningSocket)) {
        logChannel("Socket d'instance inutilisable : " + server_.errorString().toStdString(), true);
        ::close(listeningSocket);
        return;
    }
    // Launches that connected before the event loop ran wait in the backlog until then.
    connect(&server_, &QLocalServer::newConnection, this, [this] { acceptConnections(); });
}

SingleInstance::~SingleInstance()
{
    handler_ = nullptr; // what the closing connections still bring waits, unserved
    InstanceClaimLock lock(socketPath_);
    server_.close();
    ::unlink(socketPath_.c_str());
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
        // Counted until the socket object goes, however the connection ended.
        ++openConnections_;
        connect(socket, &QObject::destroyed, this, [this] {
            --openConnections_;
            if (openConnections_ < limits_.maxConnections)
                reportedFull_ = false;
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (openConnections_ > limits_.maxConnections)
            refuse(socket);
        else
            serve(socket);
    }
}

void SingleInstance::refuse(QLocalSocket* socket)
{
    if (!reportedFull_) {
        reportedFull_ = true;
        logChannel("Connexions d'autres instances refusées : " + std::to_string(limits_.maxConnections)
                    + " déjà ouvertes",
                false);
    }
    writeReplies(socket, encodeInstanceMessage("refused: too many connections"));
    socket->disconnectFromServer(); // after the answer is written
    if (socket->state() == QLocalSocket::UnconnectedState)
        socket->deleteLater();
}

void SingleInstance::serve(QLocalSocket* socket)
{
    auto reader = std::make_shared<InstanceMessageReader>();
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(limits_.idleTimeout);
    connect(idle, &QTimer::timeout, socket, [socket] {
        logChannel("Connexion inactive d'une autre instance fermée", false);
        socket->abort();
    });
    auto consume = [this, socket, reader, idle] {
        // Nothing is read from an aborted socket, whose inner socket is closed: Qt would warn.
        if (!socket->isOpen() || socket->bytesAvailable() <= 0)
            return;
        auto bytes = socket->readAll();
        if (bytes.isEmpty() || reader->failed())
            return;
        idle->start();
        auto requests = reader->feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        for (const auto& rejected : reader->takeRejected())
            logChannel("Demande d'une autre instance ignorée : « " + shownInstanceText(rejected) + " »", true);
        writeReplies(socket, reader->takeReplies());
        if (reader->failed()) {
            logChannel("Connexion d'une autre instance fermée : " + reader->failure(), true);
            idle->stop();
            socket->disconnectFromServer(); // after the refusal is written
        }
        for (auto& request : requests)
            deliver(std::move(request));
    };
    connect(socket, &QLocalSocket::readyRead, this, consume);
    connect(socket, &QLocalSocket::disconnected, this, [reader, consume] {
        consume(); // what arrived together with the end
        if (!reader->failed() && !reader->atMessageBoundary())
            logChannel("Demande incomplète d'une autre instance ignorée", true);
    });
    idle->start();
    consume();
}

} // namespace tandrel
