#pragma once

#include "app/InstanceClaim.h"
#include "app/InstanceMessages.h"

#include <QLocalServer>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

class QLocalSocket;

namespace tandrel {

// The running instance's side of the channel (InstanceClaim decides who runs): serves the
// listening socket of a primary claim once the application object exists. Each message is
// answered in order, a request once its handler has answered it; a connection beyond
// `maxConnections` is answered with a refusal and closed. A connection reads requests for
// `lifetime` from its start, however it trickles them, and is closed then, or once it is
// answered when answers are still owed. Main thread only.
class SingleInstance final : public QObject {
public:
    // Called once with what the request came to: none when carried out, else why not.
    using Reply = std::function<void(std::optional<std::string> refusal)>;
    using RequestHandler = std::function<void(const InstanceRequest&, Reply)>;
    // A handler for requests that are always carried out: each is answered "ok" once it returns.
    using PlainRequestHandler = std::function<void(const InstanceRequest&)>;

    struct Limits {
        // A burst of launches at one moment (64 at once) is served, not refused.
        std::size_t maxConnections = 64;
        std::chrono::milliseconds lifetime {3000};
    };

    // Takes `listeningSocket` (bound to `place.socketPath`, listening).
    SingleInstance(int listeningSocket, InstancePlace place, Limits limits);
    SingleInstance(int listeningSocket, InstancePlace place) : SingleInstance(listeningSocket, std::move(place), Limits {}) {}
    // Stops listening and removes the socket file and its record, under the claim lock.
    ~SingleInstance() override;

    // Requests that arrived before the handler was set are handed to it now, in order.
    void setRequestHandler(RequestHandler handler);
    void setRequestHandler(PlainRequestHandler handler);
    std::size_t openConnections() const { return openConnections_; }

private:
    struct Connection;
    struct Pending {
        InstanceRequest request;
        Reply reply;
    };

    void acceptConnections();
    void refuse(QLocalSocket* socket);
    void serve(QLocalSocket* socket);
    void deliver(InstanceRequest request, Reply reply);

    InstancePlace place_;
    Limits limits_;
    std::size_t openConnections_ = 0;
    bool reportedFull_ = false;
    RequestHandler handler_;
    std::deque<Pending> early_;
    QLocalServer server_; // last: its connections go while the fields above still serve them
};

} // namespace tandrel
