/*
 * Checks the support page's logic without widgets: the form turned into an email request, the log
 * entries turned into rows, and the version turned into a title. Each test passes plain values in
 * and compares the result.
 */
#include "ui/settings/model/SupportTabModel.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

TEST(SupportTabModel, SendTrimsTheSenderAndKeepsTheMessageAsTyped)
{
    struct Case {
        std::string sender;
        std::optional<std::string> sent;
    };
    const Case cases[] = {
        {"  me@example.org\n", "me@example.org"},
        {"   ", std::nullopt}, // spaces only: no sender, no Reply-To line
        {"", std::nullopt},
        {"\"Ann & Bob\" <a#b@c> 🎧", "\"Ann & Bob\" <a#b@c> 🎧"},
    };
    for (const Case& c : cases) {
        // A fresh form per case, so that no sender carries over. Only the ends are trimmed: the
        // last case keeps its inner spaces, quotes and emoji.
        SupportForm form;
        form.senderEmail = c.sender;
        EXPECT_EQ(form.emailRequest().senderEmail, c.sent) << c.sender;
    }

    SupportForm feature;
    feature.kind = SupportRequestKind::featureRequest;
    feature.notes = "  keep my spaces \n";
    feature.includeLogs = false;
    const SupportEmailRequest request = feature.emailRequest();
    EXPECT_FALSE(request.isBugReport);
    EXPECT_EQ(request.userMessage, "  keep my spaces \n");
    EXPECT_FALSE(request.includeLogs);
    EXPECT_TRUE(SupportForm {}.emailRequest().isBugReport);
    EXPECT_TRUE(SupportForm {}.emailRequest().includeLogs);
}

TEST(SupportTabModel, LogListShowsTheSixtyNewestOldestFirst)
{
    std::vector<LogEntry> entries;
    // With 75 entries and 60 shown, the first 15 drop out, so the rows run from "15" to "74". Only
    // the last is an error, and its time ends in 74 % 10 = 4.
    for (int i = 0; i < 75; ++i)
        entries.push_back({std::to_string(i), {}, "12:00:00.0" + std::to_string(i % 10), LogCategory::raop,
                           "line " + std::to_string(i), i == 74});
    const auto rows = logRows(entries);
    ASSERT_EQ(rows.size(), 60u);
    EXPECT_EQ(rows.front().id, "15");
    EXPECT_EQ(rows.back(), (LogRowModel {"74", "12:00:00.04", "[RAOP]", "line 74", true}));
    EXPECT_FALSE(rows.front().isError);

    entries.resize(3);
    EXPECT_EQ(logRows(entries).size(), 3u);
    EXPECT_TRUE(logRows({}).empty());
}

TEST(SupportTabModel, AboutTitleFallsBackToTheDefaultVersion)
{
    EXPECT_EQ(aboutTitle("0.1.0"), "Tandrel 0.1.0");
    // A missing version and an empty one are treated alike.
    EXPECT_EQ(aboutTitle(std::nullopt), "Tandrel 1.9.4");
    EXPECT_EQ(aboutTitle(""), "Tandrel 1.9.4");
}

} // namespace
} // namespace tandrel
