#pragma once

#include "platform/workspace/UrlOpener.h"

#include <chrono>
#include <string>
#include <vector>

namespace tandrel {

// Opens URLs through the freedesktop helpers: xdg-email for mailto, xdg-open for the rest,
// each started with launchDetached (no shell). A helper that exits 0 opened the URL. Some mail
// clients keep the helper in the foreground while they run, so one still running after
// `settleTime` counts as opened too. A helper that cannot start, exits non-zero or is killed did
// not open it; the reason is logged. Main thread only; the completion runs on the main queue.
class XdgUrlOpener final : public UrlOpener {
public:
    explicit XdgUrlOpener(std::chrono::milliseconds settleTime = std::chrono::seconds(2));

    // The helper's command line for `url`.
    static std::vector<std::string> commandFor(const std::string& url);

    void open(const std::string& url, std::function<void(bool opened)> completion) override;

private:
    std::chrono::milliseconds settleTime_;
};

} // namespace tandrel
