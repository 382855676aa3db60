/*
 * Tests a client for the desktop notification service on a private bus, with a fake server that
 * records calls and can answer, hold its answers or answer wrongly. Completions run on the main
 * queue, so a test must turn the loop with runUntil before it can see a result. Log lines are
 * captured and counted, because a failure that repeats must be told once and not per call. Two of
 * the tests put the notification centre on top of the same kind of client.
 */
#include "platform/notify/FreedesktopNotificationCenter.h"
#include "platform/notify/FreedesktopNotifications.h"

#include "platform/dispatch/ManualMainLoop.h"
#include "tests/support/LogLines.h"
#include "tests/support/dbus/FakeNotificationServer.h"
#include "tests/support/dbus/PrivateBusTest.h"

#include <gtest/gtest.h>

#include <optional>

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using testing::FakeNotificationServer;
using IDResult = std::optional<Result<std::uint32_t>>;

// The coordinator's short notice.
FreedesktopNotification minimalNotice()
{
    FreedesktopNotification notice;
    notice.summary = "Streaming Resumed";
    notice.body = "Headphones disconnected.";
    notice.hints["sound-name"] = std::string("message-new-instant");
    return notice;
}

// The volume display: replaces the previous one in place and goes after a second.
FreedesktopNotification volumeDisplay()
{
    FreedesktopNotification display;
    display.replacesID = 7;
    display.icon = "audio-volume-medium";
    display.summary = "Volume";
    // The hints differ in type on purpose, an integer, a string and a boolean, so that the
    // recorded call shows each one arriving with its type kept.
    display.hints["value"] = std::int32_t{40};
    display.hints["synchronous"] = std::string("volume");
    display.hints["transient"] = true;
    display.expireTimeoutMs = 1000;
    // Actions go in pairs on the wire: the key "default", then the label "Open".
    display.actions = {"default", "Open"};
    return display;
}


// start() adds the fake server (unless told not to) and the client under test.
class FreedesktopNotificationsTest : public testing::PrivateBusTest {
protected:
    // Passing nullopt leaves the bus without a notification server. The server is set up before
    // the client, so a call sent right after start() finds it there. A failed ASSERT in here
    // returns from start() only, not from the test that called it.
    void start(std::optional<FakeNotificationServer::Behaviour> behaviour = FakeNotificationServer::Behaviour::answer)
    {
        if (behaviour) {
            server.emplace(bus, *behaviour);
            ASSERT_EQ(server->error(), "");
        }
        notifications.emplace(FreedesktopNotifications::Options{bus.address()});
    }

    // Sends the notification; `result` is set on the main queue when the answer comes.
    void send(FreedesktopNotification notification, IDResult& result)
    {
        // The completion writes through a reference, so `result` must outlive the answer: turn the
        // loop until it is set before the variable goes out of scope.
        notifications->notify(std::move(notification), [&result](Result<std::uint32_t> id) { result = id; });
    }

    std::optional<FakeNotificationServer> server;
    // Declared after the server, so the client is destroyed first, while the server is still
    // there.
    std::optional<FreedesktopNotifications> notifications;
};

TEST_F(FreedesktopNotificationsTest, NotifyCarriesEveryFieldAndCompletesWithTheID)
{
    start();
    IDResult first, second;
    send(minimalNotice(), first);
    send(volumeDisplay(), second);
    ASSERT_TRUE(loop.runUntil([&] { return first && second; }));
    ASSERT_TRUE(first->ok()) << first->error().message;
    ASSERT_TRUE(second->ok()) << second->error().message;
    // The first notice replaces nothing and gets a new ID, 1. The second asks to replace 7 and
    // gets 7 back.
    EXPECT_EQ(first->value(), 1u);
    EXPECT_EQ(second->value(), 7u);

    const auto calls = server->calls();
    ASSERT_EQ(calls.size(), 2u);
    // An expire_timeout of -1 leaves the display time to the server, and a replaces_id of 0 means
    // a new notice. Both come from fields that minimalNotice() leaves at their defaults.
    EXPECT_EQ(calls[0], nlohmann::json::parse(R"({
        "app_name": "Tandrel", "replaces_id": 0, "app_icon": "", "summary": "Streaming Resumed",
        "body": "Headphones disconnected.", "actions": [], "hints": {"sound-name": "message-new-instant"},
        "expire_timeout": -1})"));
    EXPECT_EQ(calls[1], nlohmann::json::parse(R"({
        "app_name": "Tandrel", "replaces_id": 7, "app_icon": "audio-volume-medium", "summary": "Volume",
        "body": "", "actions": ["default", "Open"],
        "hints": {"value": 40, "synchronous": "volume", "transient": true}, "expire_timeout": 1000})"));
    EXPECT_EQ(lines->count("E "), 0u);
}

TEST_F(FreedesktopNotificationsTest, TheProbeNamesTheServer)
{
    start();
    std::optional<Result<NotificationServerInformation>> answer;
    notifications->getServerInformation([&](Result<NotificationServerInformation> info) { answer = info; });
    ASSERT_TRUE(loop.runUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->ok()) << answer->error().message;
    EXPECT_EQ(answer->value().name, "FakeNotifications");
    EXPECT_EQ(answer->value().vendor, "Tandrel tests");
    EXPECT_EQ(answer->value().version, "1.0");
    EXPECT_EQ(answer->value().specVersion, "1.2");
}

// notify() only hands the call to the bus thread: a server that takes its time holds up neither
// the caller nor the main queue, and the answer arrives when the server gives it.
TEST_F(FreedesktopNotificationsTest, TheMainThreadNeverWaitsForTheServer)
{
    start(FakeNotificationServer::Behaviour::holdAnswers);
    IDResult id;
    send(minimalNotice(), id);
    // Once the server holds the call, an empty `id` can only mean that the answer is still
    // outstanding, not that the call was never sent.
    ASSERT_TRUE(server->waitForCalls(1));
    bool otherWorkRan = false;
    mainQueue().async([&] { otherWorkRan = true; });
    ASSERT_TRUE(loop.runUntil([&] { return otherWorkRan; }));
    // The loop has just run other work, yet the completion has not come: the held answer blocks
    // neither the queue nor this thread.
    EXPECT_FALSE(id.has_value());

    EXPECT_EQ(server->releaseHeld(), 1u);
    ASSERT_TRUE(loop.runUntil([&] { return id.has_value(); }));
    ASSERT_TRUE(id->ok());
    EXPECT_EQ(id->value(), 1u);
}

// Without a server every call fails at once with an error, and the log tells it once.
TEST_F(FreedesktopNotificationsTest, AMissingServerIsOneLogLine)
{
    start(std::nullopt);
    std::vector<IDResult> results(3);
    for (auto& result : results)
        send(minimalNotice(), result);
    // Waiting for the last result is enough only if completions come in the order of the calls;
    // the loop below fails if an earlier one is still unset.
    ASSERT_TRUE(loop.runUntil([&] { return results.back().has_value(); }));
    for (const auto& result : results) {
        ASSERT_TRUE(result.has_value());
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error().domain, FreedesktopNotifications::kErrorDomain);
    }
    // Three calls failed, but one error line was written. The next check pins its text, which
    // names the method and the D-Bus error.
    EXPECT_EQ(lines->count("E "), 1u);
    EXPECT_EQ(lines->count("Notifications indisponibles (Notify) : org.freedesktop.DBus.Error.ServiceUnknown"), 1u);
}

TEST_F(FreedesktopNotificationsTest, AnAnswerOfTheWrongShapeIsLoggedAndFails)
{
    start(FakeNotificationServer::Behaviour::wrongSignature);
    IDResult id;
    send(minimalNotice(), id);
    ASSERT_TRUE(loop.runUntil([&] { return id.has_value(); }));
    EXPECT_FALSE(id->ok());
    // Notify should return an unsigned integer, signature "u". The fake sends a string, signature
    // "s", and the log line quotes what came.
    EXPECT_EQ(lines->count("Réponse inattendue du serveur de notifications à Notify (signature « s »)"), 1u)
        << ::testing::PrintToString(lines->lines());
}

// The bus goes away under a working client: one line, later calls fail, nothing crashes.
TEST_F(FreedesktopNotificationsTest, ABusThatDiesIsLogged)
{
    start();
    IDResult before, after;
    send(minimalNotice(), before);
    // The first call has to succeed before the bus is stopped; otherwise this would test a bus
    // that was never reached, which is another case.
    ASSERT_TRUE(loop.runUntil([&] { return before.has_value(); }));
    ASSERT_TRUE(before->ok());

    bus.stop();
    // The loss is noticed some time after the stop, so the test waits for its log line before it
    // sends again. The later failure must then add no second line.
    ASSERT_TRUE(loop.runUntil([&] { return lines->contains("perdue"); }));
    send(minimalNotice(), after);
    ASSERT_TRUE(loop.runUntil([&] { return after.has_value(); }));
    EXPECT_FALSE(after->ok());
    EXPECT_EQ(lines->count("E "), 1u);
}

TEST(FreedesktopNotificationsWithoutBusTest, NoBusIsOneLogLineAndErrorCompletions)
{
    // This test has no bus fixture and brings its own loop and log capture. They are declared
    // before the client so that they outlive it.
    ManualMainLoop loop;
    testing::LogSinkReset reset;
    auto lines = testing::LogLines::install();
    FreedesktopNotifications notifications({"unix:path=/nonexistent/tandrel-test/bus"});

    IDResult first, second;
    notifications.notify(minimalNotice(), [&](Result<std::uint32_t> id) { first = id; });
    std::optional<Result<NotificationServerInformation>> probe;
    notifications.getServerInformation([&](Result<NotificationServerInformation> info) { probe = info; });
    notifications.notify(minimalNotice(), [&](Result<std::uint32_t> id) { second = id; });
    // Both kinds of call are mixed here: all three must complete with an error, while the log
    // still gets a single line.
    ASSERT_TRUE(loop.runUntil([&] { return first && probe && second; }));
    EXPECT_FALSE(first->ok());
    EXPECT_FALSE(probe->ok());
    EXPECT_FALSE(second->ok());
    EXPECT_EQ(lines->count("E "), 1u);
    EXPECT_EQ(lines->count("Bus D-Bus de session (unix:path=/nonexistent/tandrel-test/bus) indisponible"), 1u);
}

// The coordinator's notices through the user-notification seam: one Notify each, the default
// sound as the desktop's message sound, and the authorisation request a probe of the server.
TEST_F(FreedesktopNotificationsTest, TheNotificationCenterSendsEachRequestAsOneNotice)
{
    start(std::nullopt);
    server.emplace(bus, FakeNotificationServer::Behaviour::answer);
    ASSERT_EQ(server->error(), "");
    // The centre gets a client of its own. The fixture's client sends nothing here, so the calls
    // recorded below all come from the centre.
    FreedesktopNotificationCenter center(
        std::make_shared<FreedesktopNotifications>(FreedesktopNotifications::Options{bus.address()}));
    center.requestAuthorization(3);
    center.add({"com.quillmarsh.Tandrel.1", "Auto-Sleep", "No audio for 1 minute. Streaming stopped.", true});
    center.add({"com.quillmarsh.Tandrel.2", "Quiet", "No sound here.", false});
    // add() is given no completion to wait for, so the test waits on the server's side until both
    // notices have arrived.
    ASSERT_TRUE(server->waitForCalls(2));

    const auto calls = server->calls();
    // The authorisation request went out first, yet two calls are expected: it must not show up as
    // a notice.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], nlohmann::json::parse(R"({
        "app_name": "Tandrel", "replaces_id": 0, "app_icon": "", "summary": "Auto-Sleep",
        "body": "No audio for 1 minute. Streaming stopped.", "actions": [],
        "hints": {"sound-name": "message-new-instant"}, "expire_timeout": -1})"));
    EXPECT_EQ(calls[1]["summary"], "Quiet");
    // The last field of the second request is false, so no sound hint is sent; the hints are still
    // an empty object, not null.
    EXPECT_EQ(calls[1]["hints"], nlohmann::json::object());
    loop.runPending();
    EXPECT_EQ(lines->count("E "), 0u);
}

TEST_F(FreedesktopNotificationsTest, TheNotificationCenterWithoutAServerLogsOnceAndNeverWaits)
{
    start(std::nullopt);
    FreedesktopNotificationCenter center(
        std::make_shared<FreedesktopNotifications>(FreedesktopNotifications::Options{bus.address()}));
    center.requestAuthorization(3);
    center.add({"id", "Streaming Resumed", "Headphones disconnected.", true});
    ASSERT_TRUE(loop.runUntil([&] { return lines->count("E ") > 0; }));
    bool otherWorkRan = false;
    mainQueue().async([&] { otherWorkRan = true; });
    // This block was queued after the first error was seen, so work queued before it has run by
    // now, and the count below would include a second error from it.
    ASSERT_TRUE(loop.runUntil([&] { return otherWorkRan; }));
    EXPECT_EQ(lines->count("E "), 1u);
}

} // namespace
} // namespace tandrel
