/*
 * Checks how launch options become requests, how requests travel as length-prefixed messages, and
 * how they are refused or answered. Requests are encoded into a byte stream, fed to a reader whole
 * or in pieces, and compared with what comes out. The reader keeps state between feeds: a refused
 * text leaves it usable, but an oversized message or one too many makes it fail.
 */
#include "app/InstanceMessages.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using Kind = InstanceRequest::Kind;

// Keeps the accepted requests in their order and leaves out the refused messages, which carry no
// request.
std::vector<InstanceRequest> requestsIn(const std::vector<InstanceMessage>& messages)
{
    std::vector<InstanceRequest> requests;
    for (const auto& message : messages) {
        if (message.request)
            requests.push_back(*message.request);
    }
    return requests;
}

TEST(InstanceMessagesTest, ALaunchForwardsItsURLsThenItsSwitchesOrReopen)
{
    EXPECT_EQ(InstanceRequest::forLaunch(LaunchOptions::parse(std::vector<std::string> {})),
              (std::vector<InstanceRequest> {{Kind::reopen, {}}}));
    // The result does not follow the command line for switches: --replay-intro comes first there
    // and last here, after the URLs and --open-settings.
    EXPECT_EQ(InstanceRequest::forLaunch(LaunchOptions::parse(
                  std::vector<std::string> {"--replay-intro", "tandrel://a", "--open-settings", "tandrel:b"})),
              (std::vector<InstanceRequest> {
                  {Kind::url, "tandrel://a"}, {Kind::url, "tandrel:b"}, {Kind::openSettings, {}}, {Kind::replayIntro, {}}}));
}

TEST(InstanceMessagesTest, RequestsSurviveAnyCuttingOfTheStream)
{
    const std::vector<InstanceRequest> sent = {
        {Kind::url, "tandrel://volume?set=50"}, {Kind::openSettings, {}}, {Kind::replayIntro, {}},
        {Kind::reopen, {}}, {Kind::url, "tandrel://source?app=Musique%20%C3%A9t%C3%A9"}};
    std::string stream;
    for (const auto& request : sent)
        stream += encodeInstanceMessage(request.text());
    // Pieces of 1 and 3 bytes cut through the 4-byte header as well as the text, and the last size
    // feeds everything at once.
    for (std::size_t chunk : {std::size_t {1}, std::size_t {3}, std::size_t {7}, stream.size()}) {
        SCOPED_TRACE(chunk);
        InstanceMessageReader reader;
        std::vector<InstanceRequest> received;
        for (std::size_t offset = 0; offset < stream.size(); offset += chunk) {
            auto requests = requestsIn(reader.feed(std::string_view(stream).substr(offset, chunk)));
            received.insert(received.end(), requests.begin(), requests.end());
        }
        EXPECT_EQ(received, sent);
        EXPECT_TRUE(reader.atMessageBoundary());
        EXPECT_FALSE(reader.failed());
    }
}

TEST(InstanceMessagesTest, BadMessagesAreSkippedAndOversizedOrTooManyEndTheConnection)
{
    InstanceMessageReader reader;
    // The refused ones are a foreign scheme, a switch, a newline inside a URL, a C3 lead byte
    // followed by "(" and an empty text. Each still yields an entry, so the good URL is the sixth.
    std::string stream = encodeInstanceMessage("http://elsewhere") + encodeInstanceMessage("--self-test")
        + encodeInstanceMessage(std::string("tandrel://x\n", 12)) + encodeInstanceMessage("tandrel://\xC3(")
        + encodeInstanceMessage("") + encodeInstanceMessage("tandrel://ok");
    const auto messages = reader.feed(stream);
    EXPECT_EQ(requestsIn(messages), (std::vector<InstanceRequest> {{Kind::url, "tandrel://ok"}}));
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[0].text, "http://elsewhere");
    EXPECT_EQ(messages[4].text, "");
    for (std::size_t index = 0; index < 5; ++index)
        EXPECT_EQ(messages[index].refusal, "not a Tandrel request");
    EXPECT_FALSE(reader.failed());

    InstanceMessageReader oversized;
    // Only the header is kept, so the size it announces is enough for the refusal and no oversized
    // text has to arrive.
    std::string header = encodeInstanceMessage(std::string(kMaxInstanceMessageBytes + 1, 'a')).substr(0, 4);
    EXPECT_TRUE(requestsIn(oversized.feed(header + "tandrel://never")).empty());
    EXPECT_TRUE(oversized.failed());
    EXPECT_TRUE(oversized.feed(encodeInstanceMessage("tandrel://after")).empty());

    InstanceMessageReader flood;
    std::string many;
    // The <= sends one message more than the limit; those within it are accepted and the last one
    // ends the connection.
    for (std::size_t index = 0; index <= kMaxInstanceRequestsPerConnection; ++index)
        many += encodeInstanceMessage("reopen");
    const auto flooded = flood.feed(many);
    EXPECT_EQ(requestsIn(flooded).size(), kMaxInstanceRequestsPerConnection);
    EXPECT_EQ(flooded.back().refusal, "more than 256 messages");
    EXPECT_TRUE(flood.failed());
}

TEST(InstanceMessagesTest, URLsMustBeStrictUTF8WithoutControls)
{
    // C0 AF would decode to 2F, a slash, in a longer form than needed, and F4 90 80 80 would be
    // U+110000. Two texts are split into adjacent literals because a hex escape takes in every hex
    // digit after it: 9B followed by 31 would be read as one number.
    const struct {
        const char* name;
        std::string text;
        bool taken;
    } cases[] = {
        {"two bytes", "tandrel://source?app=\xC3\xA9t\xC3\xA9", true},
        {"three bytes", "tandrel://source?app=\xE2\x82\xAC", true},
        {"four bytes, the last code point", "tandrel://source?app=\xF4\x8F\xBF\xBF", true},
        {"overlong slash", "tandrel://source?app=\xC0\xAF", false},
        {"overlong two-byte lead", "tandrel://source?app=\xC1\xBF", false},
        {"overlong three bytes", "tandrel://source?app=\xE0\x80\xAF", false},
        {"overlong four bytes", "tandrel://source?app=\xF0\x80\x80\xAF", false},
        {"high surrogate", "tandrel://source?app=\xED\xA0\x80", false},
        {"low surrogate", "tandrel://source?app=\xED\xBF\xBF", false},
        {"past U+10FFFF", "tandrel://source?app=\xF4\x90\x80\x80", false},
        {"lead F5", "tandrel://source?app=\xF5\x80\x80\x80", false},
        {"cut short", "tandrel://source?app=\xE2\x82", false},
        {"lone continuation", "tandrel://source?app=\x80", false},
        // Well-formed, but controls: a terminal's CSI and a bidirectional override.
        {"C1 control", "tandrel://source?app=\xC2\x9B" "31mX", false},
        {"right-to-left override", "tandrel://source?app=X\xE2\x80\xAE" "exe.txt", false},
        {"first strong isolate", "tandrel://source?app=\xE2\x81\xA8", false},
        {"no-break space", "tandrel://source?app=\xC2\xA0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstanceRequest::fromText(c.text).has_value(), c.taken) << c.name;
}

// Each message has its answer: "ok" or why not, including the one that ends a connection.
TEST(InstanceMessagesTest, EachMessageIsAnsweredAndTheEndOfAConnectionToo)
{
    InstanceMessageReader reader;
    // The answers are framed like the requests, so they can be joined and taken off the front one
    // by one until the buffer is empty.
    std::string replies;
    for (const auto& message : reader.feed(encodeInstanceMessage("tandrel://ok") + encodeInstanceMessage("tandrel://\xC0\xAF")
                                           + encodeInstanceMessage("reopen")))
        replies += encodeInstanceAnswer(message.request ? std::nullopt : std::optional(message.refusal));
    std::vector<std::optional<std::string>> refusals;
    while (auto reply = takeInstanceMessage(replies))
        refusals.push_back(refusalIn(*reply));
    EXPECT_EQ(refusals, (std::vector<std::optional<std::string>> {std::nullopt, "not a Tandrel request", std::nullopt}));
    EXPECT_TRUE(replies.empty());

    InstanceMessageReader oversized;
    const auto last = oversized.feed(encodeInstanceMessage(std::string(kMaxInstanceMessageBytes + 1, 'a')).substr(0, 4));
    ASSERT_EQ(last.size(), 1u);
    std::string answer = encodeInstanceAnswer(last.front().refusal);
    // 65537 is the limit plus one, the length given in the header; none of the text itself was
    // fed.
    EXPECT_EQ(refusalIn(takeInstanceMessage(answer).value_or("")), "a message of 65537 bytes, more than 65536");
    // An unknown answer counts as a refusal, so it cannot pass for "ok".
    EXPECT_EQ(refusalIn("something else"), "an answer that is no answer");
}

} // namespace
} // namespace tandrel
