#pragma once

#include "platform/workspace/UrlOpener.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

// The desktop services the report generator hands its texts to. Main thread only. The Qt
// backends live in ui/desktop, the URL opener's (XdgUrlOpener) in platform/workspace; tests use
// recording fakes.

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces the clipboard's content with plain text.
    virtual void setText(const std::string& text) = 0;
};

class SaveDialog {
public:
    struct Filter {
        std::string name;                  // "Text"
        std::vector<std::string> patterns; // "*.md", "*.txt"
    };
    struct Request {
        std::string title;
        std::string proposedFileName;
        std::vector<Filter> filters;
    };
    virtual ~SaveDialog() = default;
    // Runs modally; none when the user cancels.
    virtual std::optional<std::filesystem::path> run(const Request& request) = 0;
};

class AppActivator {
public:
    virtual ~AppActivator() = default;
    // Raises the application's windows and gives it the focus.
    virtual void activate() = 0;
};

} // namespace tandrel
