#include "app/SingleInstance.h"

#include "app/InstanceClaimLock.h"
#include "core/DiagnosticLogger.h"

#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <deque>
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

SingleInstance::SingleInstance(int listeningSocket, InstancePlace place, Limits limits)
    : place_(std::move(place))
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
    InstanceClaimLock lock(place_.lockPath);
    server_.close();
    lock.withdraw(place_.socketPath);
}

void SingleInstance::setRequestHandler(RequestHandler handler)
{
    handler_ = std::move(handler);
    while (handler_ && !early_.empty()) {
        auto pending = std::move(early_.front());
        early_.pop_front();
        handler_(pending.request, std::move(pending.reply));
    }
}

void SingleInstance::setRequestHandler(PlainRequestHandler handler)
{
    setRequestHandler([handler = std::move(handler)](const InstanceRequest& request, Reply reply) {
        handler(request);
        reply(std::nullopt);
    });
}

void SingleInstance::deliver(InstanceRequest request, Reply reply)
{
    if (handler_)
        handler_(request, std::move(reply));
    else
        early_.push_back({std::move(request), std::move(reply)});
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

// One served connection: the answers it is owed, in the order of its messages.
struct SingleInstance::Connection {
    QPointer<QLocalSocket> socket;
    InstanceMessageReader reader;
    std::deque<std::optional<std::string>> owed; // encoded answers; none until known
    std::size_t firstOwed = 0;                   // the number of the message owed.front() answers
    bool reading = true;                         // false after a failure or past the lifetime

    std::size_t owe() { return firstOwed + (owed.push_back(std::nullopt), owed.size() - 1); }

    void answer(std::size_t message, std::string encoded)
    {
        if (message < firstOwed || message - firstOwed >= owed.size())
            return;
        owed[message - firstOwed] = std::move(encoded);
        flush();
    }

    // Writes the answers known so far, in order; ends the connection once nothing more can come.
    void flush()
    {
        if (!socket)
            return;
        while (!owed.empty() && owed.front()) {
            writeReplies(socket, *owed.front());
            owed.pop_front();
            ++firstOwed;
        }
        if (!reading && owed.empty() && socket->state() == QLocalSocket::ConnectedState)
            socket->disconnectFromServer(); // after the answers are written
    }
};

void SingleInstance::serve(QLocalSocket* socket)
{
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    // The whole life, not the silence between bytes: a peer that trickles a byte now and then
    // would otherwise hold its place for ever.
    auto* lifetime = new QTimer(socket);
    lifetime->setSingleShot(true);
    lifetime->setInterval(limits_.lifetime);
    connect(lifetime, &QTimer::timeout, socket, [socket, connection, limit = limits_.lifetime] {
        connection->reading = false;
        if (!connection->owed.empty())
            return; // closed once answered
        logChannel("Connexion d'une autre instance fermée au bout de " + std::to_string(limit.count()) + " ms", false);
        socket->abort();
    });
    auto consume = [this, socket, connection] {
        // Nothing is read from an aborted socket, whose inner socket is closed: Qt would warn.
        if (!socket->isOpen() || socket->bytesAvailable() <= 0)
            return;
        auto bytes = socket->readAll();
        if (bytes.isEmpty() || !connection->reading)
            return;
        const std::string_view arrived(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        auto messages = connection->reader.feed(arrived);
        std::vector<Pending> requests;
        for (std::size_t index = 0; index < messages.size(); ++index) {
            auto& message = messages[index];
            const std::size_t number = connection->owe();
            if (message.request) {
                std::weak_ptr<Connection> weak = connection;
                Reply reply = [weak, number](std::optional<std::string> refusal) {
                    if (auto answered = weak.lock())
                        answered->answer(number, encodeInstanceAnswer(refusal));
                };
                requests.push_back({std::move(*message.request), std::move(reply)});
                continue;
            }
            // The last message of a failed reader is the failure, logged below.
            if (!connection->reader.failed() || index + 1 < messages.size())
                logChannel("Demande d'une autre instance ignorée : « " + shownInstanceText(message.text) + " »", true);
            connection->answer(number, encodeInstanceAnswer(message.refusal));
        }
        if (connection->reader.failed()) {
            logChannel("Connexion d'une autre instance fermée : " + connection->reader.failure(), true);
            connection->reading = false;
            connection->flush();
        }
        for (auto& pending : requests)
            deliver(std::move(pending.request), std::move(pending.reply));
    };
    connect(socket, &QLocalSocket::readyRead, this, consume);
    connect(socket, &QLocalSocket::disconnected, this, [connection, consume] {
        consume(); // what arrived together with the end
        if (!connection->reader.failed() && !connection->reader.atMessageBoundary())
            logChannel("Demande incomplète d'une autre instance ignorée", true);
    });
    lifetime->start();
    consume();
}

} // namespace tandrel
