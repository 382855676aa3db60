#pragma once

#include "app/InstanceMessages.h"

#include <QLocalServer>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

class QLocalSocket;

namespace tandrel {

// The running instance's side of the channel (InstanceClaim decides who runs): serves the
// listening socket of a primary claim once the application object exists. Each message is
// answered; a connection beyond `maxConnections` is answered with a refusal and closed, and one
// that sends nothing for `idleTimeout` is closed. Main thread only.
class SingleInstance final : public QObject {
public:
    using RequestHandler = std::function<void(const InstanceRequest&)>;

    struct Limits {
        std::size_t maxConnections = 32;
        std::chrono::milliseconds idleTimeout {3000};
    };

    // Takes `listeningSocket` (bound to `socketPath`, listening).
    SingleInstance(int listeningSocket, std::string socketPath, Limits limits);
    SingleInstance(int listeningSocket, std::string socketPath) : SingleInstance(listeningSocket, std::move(socketPath), Limits {}) {}
    // Stops listening and removes the socket file, under the claim lock.
    ~SingleInstance() override;

    // Requests that arrived before the handler was set are handed to it now, in order.
    void setRequestHandler(RequestHandler handler);
    std::size_t openConnections() const { return openConnections_; }

private:
    void acceptConnections();
    void refuse(QLocalSocket* socket);
    void serve(QLocalSocket* socket);
    void deliver(InstanceRequest request);

    std::string socketPath_;
    Limits limits_;
    std::size_t openConnections_ = 0;
    bool reportedFull_ = false;
    RequestHandler handler_;
    std::deque<InstanceRequest> early_;
    QLocalServer server_; // last: its connections go while the fields above still serve them
};

} // namespace tandrel
