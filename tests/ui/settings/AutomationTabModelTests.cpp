/*
 * Checks two pure functions without opening a window: one turns text with backticks into rich
 * text, the other decides which copied URL remains once a confirmation runs out.
 */
#include "ui/settings/model/AutomationTabModel.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

TEST(AutomationTabModel, BacktickedPartsBecomeCodeAndTheRestIsEscaped)
{
    struct Case {
        std::string_view text;
        std::string richText;
    };
    // Escaping applies inside and outside the code spans, and the tags themselves must survive it.
    // Two adjacent backticks still make an empty span.
    const Case cases[] = {
        {kURLSchemeTitle, "<code>tandrel://</code> URL Scheme"},
        {kURLSchemeDescription,
         "Trigger Tandrel from Apple Shortcuts, Raycast, Alfred, Stream Deck, or Terminal "
         "(<code>open &quot;tandrel://...&quot;</code>)."},
        {"a < b & `c>d` `open", "a &lt; b &amp; <code>c&gt;d</code> `open"}, // an unpaired backtick stays
        {"``", "<code></code>"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(richTextWithCodeSpans(c.text), c.richText) << c.text;
}

// A confirmation that ends clears only its own URL.
TEST(AutomationTabModel, AnExpiringCopyClearsOnlyItsOwnURL)
{
    // The first argument is the URL now marked as copied, the second the one whose time is up.
    // With start marked and stop expiring, start remains.
    EXPECT_EQ(copiedURLAfterExpiry(std::string("tandrel://stop"), "tandrel://stop"), std::nullopt);
    EXPECT_EQ(copiedURLAfterExpiry(std::string("tandrel://start"), "tandrel://stop"), "tandrel://start");
    EXPECT_EQ(copiedURLAfterExpiry(std::nullopt, "tandrel://stop"), std::nullopt);
}

} // namespace
} // namespace tandrel
