#pragma once

#include <functional>
#include <string>

namespace tandrel {

// Hands a URL to the desktop's handler for its scheme (the mail client for mailto). Main thread only.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Hands the URL to the desktop; `opened` comes later on the main queue.
    virtual void open(const std::string& url, std::function<void(bool opened)> completion) = 0;
};

} // namespace tandrel
