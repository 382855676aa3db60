#include "platform/notify/FreedesktopNotifications.h"

#include "platform/dispatch/ManualMainLoop.h"
#include "tests/support/LogLines.h"
#include "tests/support/dbus/FakeNotificationServer.h"

#include <gtest/gtest.h>

#include <optional>

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using testing::FakeNotificationServer;
using testing::PrivateBus;
using IDResult = std::optional<Result<std::uint32_t>>;

#define SKIP_WITHOUT(bus)                                                                                              \
    do {                                                                                                               \
        if (!(bus).skipReason().empty())                                                                               \
            GTEST_SKIP() << (bus).skipReason();                                                                        \
    } while (false)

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
    display.hints["value"] = std::int32_t{40};
    display.hints["synchronous"] = std::string("volume");
    display.hints["transient"] = true;
    display.expireTimeoutMs = 1000;
    display.actions = {"default", "Open"};
    return display;
}


TEST(FreedesktopNotificationsTest, NotifyCarriesEveryFieldAndCompletesWithTheID)
{
    ManualMainLoop loop;
    PrivateBus bus;
    SKIP_WITHOUT(bus);
    FakeNotificationServer server(bus);
    ASSERT_EQ(server.error(), "");
    FreedesktopNotifications notifications({bus.address()});

    IDResult first, second;
    notifications.notify(minimalNotice(), [&](Result<std::uint32_t> id) { first = id; });
    notifications.notify(volumeDisplay(), [&](Result<std::uint32_t> id) { second = id; });
    ASSERT_TRUE(loop.runUntil([&] { return first && second; }));
    ASSERT_TRUE(first->ok()) << first->error().message;
    ASSERT_TRUE(second->ok()) << second->error().message;
    EXPECT_EQ(first->value(), 1u);
    EXPECT_EQ(second->value(), 7u);

    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], nlohmann::json::parse(R"({
        "app_name": "Tandrel", "replaces_id": 0, "app_icon": "", "summary": "Streaming Resumed",
        "body": "Headphones disconnected.", "actions": [], "hints": {"sound-name": "message-new-instant"},
        "expire_timeout": -1})"));
    EXPECT_EQ(calls[1], nlohmann::json::parse(R"({
        "app_name": "Tandrel", "replaces_id": 7, "app_icon": "audio-volume-medium", "summary": "Volume",
        "body": "", "actions": ["default", "Open"],
        "hints": {"value": 40, "synchronous": "volume", "transient": true}, "expire_timeout": 1000})"));
}

TEST(FreedesktopNotificationsTest, TheProbeNamesTheServer)
{
    ManualMainLoop loop;
    PrivateBus bus;
    SKIP_WITHOUT(bus);
    FakeNotificationServer server(bus);
    ASSERT_EQ(server.error(), "");
    FreedesktopNotifications notifications({bus.address()});

    std::optional<Result<NotificationServerInformation>> answer;
    notifications.getServerInformation([&](Result<NotificationServerInformation> info) { answer = info; });
    ASSERT_TRUE(loop.runUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->ok()) << answer->error().message;
    EXPECT_EQ(answer->value().name, "FakeNotifications");
    EXPECT_EQ(answer->value().vendor, "Tandrel tests");
    EXPECT_EQ(answer->value().version, "1.0");
    EXPECT_EQ(answer->value().specVersion, "1.2");
}

// notify() only hands the call to the bus thread: a server that takes its time holds up neither
// the caller nor the main queue, and the answer arrives when the server gives it.
TEST(FreedesktopNotificationsTest, TheMainThreadNeverWaitsForTheServer)
{
    ManualMainLoop loop;
    PrivateBus bus;
    SKIP_WITHOUT(bus);
    FakeNotificationServer server(bus, FakeNotificationServer::Behaviour::holdAnswers);
    ASSERT_EQ(server.error(), "");
    FreedesktopNotifications notifications({bus.address()});

    IDResult id;
    notifications.notify(minimalNotice(), [&](Result<std::uint32_t> result) { id = result; });
    ASSERT_TRUE(server.waitForCalls(1));
    bool otherWorkRan = false;
    mainQueue().async([&] { otherWorkRan = true; });
    ASSERT_TRUE(loop.runUntil([&] { return otherWorkRan; }));
    EXPECT_FALSE(id.has_value());

    EXPECT_EQ(server.releaseHeld(), 1u);
    ASSERT_TRUE(loop.runUntil([&] { return id.has_value(); }));
    ASSERT_TRUE(id->ok());
    EXPECT_EQ(id->value(), 1u);
}

// Without a server every call fails at once with an error, and the log tells it once; once a
// server answers, the failures are quiet no more.
TEST(FreedesktopNotificationsTest, AMissingServerIsOneLogLine)
{
    ManualMainLoop loop;
    PrivateBus bus;
    SKIP_WITHOUT(bus);
    testing::LogSinkReset reset;
    auto lines = testing::LogLines::install();
    FreedesktopNotifications notifications({bus.address()});

    std::vector<IDResult> results(3);
    for (auto& result : results)
        notifications.notify(minimalNotice(), [&result](Result<std::uint32_t> id) { result = id; });
    ASSERT_TRUE(loop.runUntil([&] { return results.back().has_value(); }));
    for (const auto& result : results) {
        ASSERT_TRUE(result.has_value());
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error().domain, FreedesktopNotifications::kErrorDomain);
    }
    EXPECT_EQ(lines->count("E "), 1u);
    EXPECT_EQ(lines->count("Notifications indisponibles (Notify) : org.freedesktop.DBus.Error.ServiceUnknown"), 1u);
}

TEST(FreedesktopNotificationsTest, NoBusIsOneLogLineAndErrorCompletions)
{
    ManualMainLoop loop;
    testing::LogSinkReset reset;
    auto lines = testing::LogLines::install();
    FreedesktopNotifications notifications({"unix:path=/nonexistent/tandrel-test/bus"});

    IDResult first, second;
    notifications.notify(minimalNotice(), [&](Result<std::uint32_t> id) { first = id; });
    std::optional<Result<NotificationServerInformation>> probe;
    notifications.getServerInformation([&](Result<NotificationServerInformation> info) { probe = info; });
    notifications.notify(minimalNotice(), [&](Result<std::uint32_t> id) { second = id; });
    ASSERT_TRUE(loop.runUntil([&] { return first && probe && second; }));
    EXPECT_FALSE(first->ok());
    EXPECT_FALSE(probe->ok());
    EXPECT_FALSE(second->ok());
    EXPECT_EQ(lines->count("E "), 1u);
    EXPECT_EQ(lines->count("Bus D-Bus de session (unix:path=/nonexistent/tandrel-test/bus) indisponible"), 1u);
}

TEST(FreedesktopNotificationsTest, AnAnswerOfTheWrongShapeIsLoggedAndFails)
{
    ManualMainLoop loop;
    PrivateBus bus;
    SKIP_WITHOUT(bus);
    FakeNotificationServer server(bus, FakeNotificationServer::Behaviour::wrongSignature);
    ASSERT_EQ(server.error(), "");
    testing::LogSinkReset reset;
    auto lines = testing::LogLines::install();
    FreedesktopNotifications notifications({bus.address()});

    IDResult id;
    notifications.notify(minimalNotice(), [&](Result<std::uint32_t> result) { id = result; });
    ASSERT_TRUE(loop.runUntil([&] { return id.has_value(); }));
    EXPECT_FALSE(id->ok());
    EXPECT_EQ(lines->count("Réponse inattendue du serveur de notifications à Notify (signature « s »)"), 1u)
        << ::testing::PrintToString(lines->lines());
}

// The bus goes away under a working client: one line, later calls fail, nothing crashes.
TEST(FreedesktopNotificationsTest, ABusThatDiesIsLogged)
{
    ManualMainLoop loop;
    PrivateBus bus;
    SKIP_WITHOUT(bus);
    FakeNotificationServer server(bus);
    ASSERT_EQ(server.error(), "");
    testing::LogSinkReset reset;
    auto lines = testing::LogLines::install();
    FreedesktopNotifications notifications({bus.address()});

    IDResult before, after;
    notifications.notify(minimalNotice(), [&](Result<std::uint32_t> id) { before = id; });
    ASSERT_TRUE(loop.runUntil([&] { return before.has_value(); }));
    ASSERT_TRUE(before->ok());

    bus.stop();
    ASSERT_TRUE(loop.runUntil([&] { return lines->contains("perdue"); }));
    notifications.notify(minimalNotice(), [&](Result<std::uint32_t> id) { after = id; });
    ASSERT_TRUE(loop.runUntil([&] { return after.has_value(); }));
    EXPECT_FALSE(after->ok());
    EXPECT_EQ(lines->count("E "), 1u);
}

} // namespace
} // namespace tandrel
