/*
 * Checks URL parsing and percent decoding against tables of inputs and expected results.
 * URL::parse() is given raw texts, and every accessor is compared with the parts that text must
 * split into. A second test uses escapes that would read as separators if they were decoded too
 * early, and the last one exercises percentDecoded() alone.
 */
#include "platform/url/URL.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Keeps the order of the query, and keeps a missing value ("flag" gives nullopt) apart from an
// empty one ("empty=" gives "").
Items itemsOf(const URL& url)
{
    Items items;
    for (const auto& item : url.queryItems())
        items.emplace_back(item.name, item.value);
    return items;
}

struct SplitCase {
    std::string text;
    std::string scheme;
    std::optional<std::string> host;
    std::string path;
    std::vector<std::string> components;
    Items items;
};

TEST(URLTest, SplitsTheParts)
{
    // The host is nullopt without "//" but an empty string after "///". Empty segments stay in the
    // path and drop out of the components: "/a//b" gives {"a", "b"}.
    const SplitCase cases[] = {
        {"tandrel://volume/40", "tandrel", "volume", "/40", {"40"}, {}},
        {"tandrel:volume/40", "tandrel", std::nullopt, "volume/40", {"volume", "40"}, {}},
        {"tandrel:///volume/40/", "tandrel", "", "/volume/40/", {"volume", "40"}, {}},
        {"TANDREL://TOGGLE", "tandrel", "toggle", "", {}, {}},
        {"tandrel://status#ignored?x=1", "tandrel", "status", "", {}, {}},
        {"tandrel://user:pw@Volume:81/a//b", "tandrel", "volume", "/a//b", {"a", "b"}, {}},
        {"tandrel://[::1]:80/x", "tandrel", "[::1]", "/x", {"x"}, {}},
        {"tandrel://volume?Set=50&DELTA=-10", "tandrel", "volume", "", {}, {{"set", "50"}, {"delta", "-10"}}},
        {"tandrel://source?app=Music+App&flag&empty=&&=v", "tandrel", "source", "", {},
         {{"app", "Music+App"}, {"flag", std::nullopt}, {"empty", ""}, {"", "v"}}},
        {"tandrel://x?a=1=2", "tandrel", "x", "", {}, {{"a", "1=2"}}},
        // No scheme: a leading letter run without ":" is a path, and so is one with a bad character.
        {"volume/40", "", std::nullopt, "volume/40", {"volume", "40"}, {}},
        {"1tandrel:x", "", std::nullopt, "1tandrel:x", {"1tandrel:x"}, {}},
        {"", "", std::nullopt, "", {}, {}},
        {"tandrel:", "tandrel", std::nullopt, "", {}, {}},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.text);
        const URL url = URL::parse(expected.text);
        EXPECT_EQ(url.absoluteString(), expected.text);
        EXPECT_EQ(url.scheme(), expected.scheme);
        EXPECT_EQ(url.host(), expected.host);
        EXPECT_EQ(url.path(), expected.path);
        EXPECT_EQ(url.pathComponents(), expected.components);
        EXPECT_EQ(itemsOf(url), expected.items);
    }
}

// Host, path components and query items are decoded after they are split, so an encoded "/",
// "&" or "=" stays inside its part; names are lowered after decoding, values never.
TEST(URLTest, DecodesEachPartAfterSplitting)
{
    const URL url = URL::parse("tandrel://VOL%55ME/a%2Fb/%C3%A9?N%41ME=A%26B%3DC&app=caf%C3%A9");
    EXPECT_EQ(url.host(), "volume");
    EXPECT_EQ(url.pathComponents(), (std::vector<std::string>{"a/b", "é"}));
    EXPECT_EQ(itemsOf(url), (Items{{"name", "A&B=C"}, {"app", "café"}}));
}

TEST(URLTest, PercentDecodingKeepsMalformedEscapesAndPlus)
{
    // A "%" without two hex digits after it stays as text, and decoding goes on with the next
    // character: in "%%41" the first "%" is kept and "%41" becomes "A". The last row passes a
    // length because a string built from the bare literal would end at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"50%25", "50%"},
        {"%41%62", "Ab"},
        {"%", "%"},
        {"%4", "%4"},
        {"50%", "50%"},
        {"%zz1", "%zz1"},
        {"%%41", "%A"},
        {"a+b", "a+b"},
        {"%2B", "+"},
        {"%00x", std::string("\0x", 2)},
    };
    for (const auto& [text, decoded] : cases)
        EXPECT_EQ(percentDecoded(text), decoded) << text;
}

} // namespace
} // namespace tandrel
