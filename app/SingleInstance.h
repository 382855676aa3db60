#pragma once

#include "app/InstanceMessages.h"
#include "core/Result.h"

#include <QLocalServer>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

namespace tandrel {

// One running application per user. The first launch listens on a local socket in the user's
// runtime folder; a later launch hands its requests to it over that socket and ends.
// A socket file nobody answers on (a crashed instance), or anything else in its place, is removed,
// never followed; claims are serialised by a lock file beside the socket, so two launches at the
// same moment end with one listener. Main thread only.
class SingleInstance final : public QObject {
public:
    using RequestHandler = std::function<void(const InstanceRequest&)>;

    enum class Role { primary, forwarded };
    struct Claim {
        Role role = Role::forwarded;
        std::unique_ptr<SingleInstance> listener; // for the primary
    };

    // "$XDG_RUNTIME_DIR/tandrel.instance"; without a usable runtime folder, the same name in a
    // private folder "tandrel-<uid>" of the temporary directory.
    static Result<QString> defaultSocketPath();

    // Forwards `requests` to the instance listening at `socketPath`, or listens there when none
    // does. An instance that is there but does not take the requests is an error of code
    // ETIMEDOUT. Blocks for at most a few seconds.
    static Result<Claim> claim(const QString& socketPath, const std::vector<InstanceRequest>& requests);

    // Requests that arrived before the handler was set are handed to it now, in order.
    void setRequestHandler(RequestHandler handler);

private:
    SingleInstance() = default;
    void acceptConnections();
    void deliver(InstanceRequest request);

    QLocalServer server_;
    RequestHandler handler_;
    std::deque<InstanceRequest> early_;
};

} // namespace tandrel
