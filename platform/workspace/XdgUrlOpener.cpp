/*
 * Picks a helper program by the URL's scheme, starts it detached and turns the way it ended, or
 * the failure to start, into the completion's true or false.
 */
#include "platform/workspace/XdgUrlOpener.h"

#include "core/DiagnosticLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/workspace/DetachedLaunch.h"

#include <strings.h>

namespace tandrel {

namespace {

void logLine(const std::string& message)
{
    DiagnosticLogger::shared().log(LogCategory::sync, message);
}

} // namespace

XdgUrlOpener::XdgUrlOpener(std::chrono::milliseconds settleTime) : settleTime_(settleTime) {}

std::vector<std::string> XdgUrlOpener::commandFor(const std::string& url)
{
    // Schemes are case-insensitive: "MAILTO:" is a mail address too.
    const bool mail = ::strncasecmp(url.c_str(), "mailto:", 7) == 0;
    // The seven characters compared include the colon, so "mailtos:a" goes to xdg-open.
    return {mail ? "xdg-email" : "xdg-open", url};
}

void XdgUrlOpener::open(const std::string& url, std::function<void(bool opened)> completion)
{
    auto command = commandFor(url);
    const std::string helper = command.front();
    // The callback owns copies of the helper's name and the completion, because it can run after
    // open() has returned and the failure path below still needs the completion.
    auto started = launchDetached(command, [helper, completion](const DetachedExit& exit) {
        switch (exit.kind) {
        case DetachedExit::Kind::stillRunning:
            completion(true);
            return;
        case DetachedExit::Kind::exited:
            // Status 3, for example, is logged and reported as false; status 0 reports true
            // without a log line.
            if (exit.status != 0)
                logLine(helper + " exited with status " + std::to_string(exit.status));
            completion(exit.status == 0);
            return;
        case DetachedExit::Kind::killedBySignal:
            logLine(helper + " was stopped by signal " + std::to_string(exit.status));
            completion(false);
            return;
        }
    }, settleTime_);
    if (!started) {
        logLine("URL helper could not be started: " + started.error().message);
        // Queued instead of called directly, so a failed start does not run the caller's
        // completion inside open().
        mainQueue().async([completion = std::move(completion)] { completion(false); });
    }
}

} // namespace tandrel
