/*
 * Tests the client end of transient pairing and the encrypted RTSP channel that comes out of it.
 * An in-process receiver answers the client: M1 goes out, the M2 that comes back yields M3 and the
 * channel keys, and M4 is verified last, so calls on one client have to keep that order. The
 * refusal tests skip the receiver where they can and feed hand-built TLV8 bodies to the M2 and M4
 * steps, comparing both code and text of the error. The final tests cover what a client keeps or
 * replaces when it goes through pairing more than once.
 */
#include "raop/RAOPCrypto.h"

#include "raop/CSRP3072.h"
#include "raop/PairSetupParameters.h"
#include "raop/RAOPCryptoError.h"
#include "raop/TLV8.h"
#include "tests/platform/crypto/HexBytes.h"
#include "tests/raop/support/PairSetupServer.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using test::fromHex;
using test::PairSetupServer;

using Bytes = std::vector<std::uint8_t>;

Bytes encode(std::initializer_list<TLV8Item> items)
{
    // The span borrows the list's array, which lives until the call is over; the encoder returns
    // bytes of its own.
    return encodeTLV8(std::span(items.begin(), items.size()));
}

Bytes filled(std::size_t size, std::uint8_t value)
{
    return Bytes(size, value);
}

// An exchange that carries each request to `server`, as a session's POST would.
PairSetupExchange exchangeWith(PairSetupServer& server, std::vector<PairSetupStep>* steps = nullptr)
{
    // The server is held by reference and the step list by pointer, so both must outlive the
    // exchange. Whatever is not m1 goes to the M3 handler.
    return [&server, steps](PairSetupStep step, std::span<const std::uint8_t> body) -> Result<Bytes> {
        // Recorded before the server answers, so a step whose answer is a failure is listed too.
        if (steps)
            steps->push_back(step);
        return step == PairSetupStep::m1 ? server.handleM1(body) : server.handleM3(body);
    };
}

// Seals with one end and opens with the other, in both directions.
void expectChannelBetween(RAOPCrypto& client, RTSPFrameCipher& receiver)
{
    const Bytes request = {'O', 'P', 'T', 'I', 'O', 'N', 'S'};
    auto frame = client.encryptRTSP(request);
    // A failed ASSERT leaves only this helper, not the test that called it. Both callers have it
    // as their last step, so nothing runs on a broken channel.
    ASSERT_TRUE(frame.ok());
    // The first two bytes of a frame are its length, which a reader must have before it knows how
    // much follows; hence the two separate parts.
    auto opened = receiver.decryptRTSPFrame(std::span(*frame).first(2), std::span(*frame).subspan(2));
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(*opened, request);

    // The way back runs under the other key, so a channel that works in one direction only still
    // fails here.
    const Bytes answer = {'R', 'T', 'S', 'P', '/', '1', '.', '0'};
    auto reply = receiver.encryptRTSP(answer);
    ASSERT_TRUE(reply.ok());
    auto read = client.decryptRTSPFrame(std::span(*reply).first(2), std::span(*reply).subspan(2));
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, answer);
}

TEST(RAOPCryptoTest, M1IsTheTransientPairSetupRequest)
{
    // Three items of type, length and value: 00 01 00, then the state 06 01 01, then 13 04 with
    // the four bytes 10 00 00 00.
    EXPECT_EQ(RAOPCrypto::buildPairSetupM1(), fromHex("00 01 00 06 01 01 13 04 10 00 00 00"));
}

TEST(RAOPCryptoTest, IdentityIsTheTransientUserAndPIN)
{
    EXPECT_EQ(pairSetupIdentity(), "Pair-Setup:3939");
    // Twelve characters, so no terminating zero is counted in; one more byte in the salt would
    // derive different keys.
    EXPECT_EQ(kChannelKeySalt.size(), 12u);
    // The test receiver derives its keys from the same constants, so only their text pins them.
    EXPECT_EQ(kChannelKeySalt, "Control-Salt");
    EXPECT_EQ(kChannelWriteKeyInfo, "Control-Write-Encryption-Key");
    EXPECT_EQ(kChannelReadKeyInfo, "Control-Read-Encryption-Key");
}

TEST(RAOPCryptoTest, PairsWithAnIndependentReceiverAndBothEndsShareTheChannel)
{
    PairSetupServer server;
    RAOPCrypto client;
    std::vector<PairSetupStep> steps;
    auto paired = client.runPairSetup(exchangeWith(server, &steps));
    ASSERT_TRUE(paired.ok()) << paired.error().message;
    // Exactly one M1 and one M3, in this order: a repeated or skipped request would show up here.
    EXPECT_EQ(steps, (std::vector{PairSetupStep::m1, PairSetupStep::m3}));

    ASSERT_TRUE(client.channelKeys() && server.channelKeys());
    // What one end writes with, the other reads with, so the two key sets agree only after a swap.
    // The next check matters to this one: with two equal keys a missing swap would go unnoticed.
    EXPECT_EQ(*server.channelKeys(), client.channelKeys()->mirrored());
    EXPECT_NE(client.channelKeys()->writeKey, client.channelKeys()->readKey);

    RTSPFrameCipher receiver(*server.channelKeys());
    expectChannelBetween(client, receiver);
}

TEST(RAOPCryptoTest, M3CarriesStateAFragmentedAndTheProof)
{
    PairSetupServer server;
    auto m2 = server.handleM1(RAOPCrypto::buildPairSetupM1());
    ASSERT_TRUE(m2.ok());
    RAOPCrypto client;
    auto m3 = client.processM2AndBuildM3(*m2);
    ASSERT_TRUE(m3.ok()) << m3.error().message;

    // 06 01 03 | 03 FF <255 bytes> 03 81 <129 bytes> | 04 40 <64 bytes>
    ASSERT_EQ(m3->size(), 3u + 2u + 255u + 2u + 129u + 2u + 64u);
    const Bytes& m = *m3;
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 5), fromHex("06 01 03 03 FF"));
    EXPECT_EQ(Bytes(m.begin() + 260, m.begin() + 262), fromHex("03 81"));
    EXPECT_EQ(Bytes(m.begin() + 391, m.begin() + 393), fromHex("04 40"));

    // The keys are in place as soon as M3 is built; the receiver accepts the proof.
    EXPECT_TRUE(client.channelKeys().has_value());
    auto m4 = server.handleM3(*m3);
    ASSERT_TRUE(m4.ok());
    EXPECT_TRUE(client.verifyM4(*m4).ok());
}

TEST(RAOPCryptoTest, AWrongProofIsRefusedByTheReceiver)
{
    // The receiver expects another PIN than the fixed 3939 of the client. It still answers, with
    // an M4 that holds an error item, so the refusal surfaces when the client reads M4 and not as
    // a failed exchange.
    PairSetupServer server("1234");
    RAOPCrypto client;
    auto paired = client.runPairSetup(exchangeWith(server));
    ASSERT_FALSE(paired.ok());
    EXPECT_EQ(paired.error(), makeRAOPCryptoError(2, "Pair-Setup M4 authentication failed (code 2)."));
    EXPECT_FALSE(server.channelKeys().has_value());
}

TEST(RAOPCryptoTest, AnAlteredProofIsRefusedByTheReceiver)
{
    PairSetupServer server;
    RAOPCrypto client;
    auto m2 = server.handleM1(RAOPCrypto::buildPairSetupM1());
    ASSERT_TRUE(m2.ok());
    auto m3 = client.processM2AndBuildM3(*m2);
    ASSERT_TRUE(m3.ok());
    // The proof is the last item of M3, so its last byte is the last of the message. One flipped
    // bit leaves the TLV8 structure intact and only the proof wrong.
    m3->back() ^= 0x01;
    auto m4 = server.handleM3(*m3);
    ASSERT_TRUE(m4.ok());
    EXPECT_EQ(client.verifyM4(*m4).error().code, 2);
}

TEST(RAOPCryptoTest, BadM2IsRefusedWithItsCode)
{
    const Bytes salt = filled(16, 0x5A);
    const Bytes B = filled(384, 0x42);
    Bytes N(kSRPNumberSize);
    srp3072_get_N_bytes(std::span<std::uint8_t, kSRPNumberSize>(N.data(), N.size()));
    const std::uint8_t errorTwo[] = {0x02};
    const std::uint8_t errorSix[] = {0x06, 0x01};
    // Without its last byte the second fragment of B announces 129 bytes and has 128, so the item
    // runs past the end of the message.
    Bytes truncatedB = encode({{TLV8Type::salt, salt}, {TLV8Type::publicKey, B}});
    truncatedB.pop_back();

    struct Case {
        const char* name;
        Bytes m2;
        int code;
        std::string message;
    };
    const std::string invalid = "Invalid Pair-Setup M2 response (missing Salt or public key B).";
    const std::string zeroModN = "Invalid Pair-Setup M2 response (public key B is 0 modulo N).";
    // An error item is looked at first, even beside a usable salt and B, and its first byte alone
    // is the code: 06 01 gives 6. Missing, wrongly sized, cut short and repeated values share one
    // text. 0 and N have the right 384 bytes but are both 0 modulo N, which would make the shared
    // secret independent of the password, so they get a text of their own.
    const Case cases[] = {
        {"error item", fromHex("07 01 02"), 2, "Pair-Setup M2 TLV error (code 2)."},
        {"error item wins over a good B", encode({{TLV8Type::salt, salt}, {TLV8Type::publicKey, B}, {TLV8Type::error, errorTwo}}),
            2, "Pair-Setup M2 TLV error (code 2)."},
        {"error item of two bytes", encode({{TLV8Type::error, errorSix}}), 6, "Pair-Setup M2 TLV error (code 6)."},
        {"empty", {}, -1, invalid},
        {"no salt", encode({{TLV8Type::publicKey, B}}), -1, invalid},
        {"no B", encode({{TLV8Type::salt, salt}}), -1, invalid},
        {"short B", encode({{TLV8Type::salt, salt}, {TLV8Type::publicKey, filled(383, 0x42)}}), -1, invalid},
        {"oversized B", encode({{TLV8Type::salt, salt}, {TLV8Type::publicKey, filled(385, 0x42)}}), -1, invalid},
        {"truncated B", truncatedB, -1, invalid},
        {"repeated B", encode({{TLV8Type::salt, salt}, {TLV8Type::publicKey, B}, {TLV8Type::publicKey, B}}), -1, invalid},
        {"B is 0", encode({{TLV8Type::salt, salt}, {TLV8Type::publicKey, filled(384, 0)}}), -1, zeroModN},
        {"B is N", encode({{TLV8Type::salt, salt}, {TLV8Type::publicKey, N}}), -1, zeroModN},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        RAOPCrypto client;
        auto m3 = client.processM2AndBuildM3(testCase.m2);
        ASSERT_FALSE(m3.ok());
        EXPECT_EQ(m3.error(), makeRAOPCryptoError(testCase.code, testCase.message));
        // A refused M2 must not leave keys behind, or the client would look paired.
        EXPECT_FALSE(client.channelKeys().has_value());
    }
}

TEST(RAOPCryptoTest, AnEmptyErrorItemInM2IsIgnored)
{
    RAOPCrypto client;
    // An error item of length 0 carries no code, so it does not count as a refusal and the valid
    // salt and B after it are used.
    auto m3 = client.processM2AndBuildM3(
        encode({{TLV8Type::error, {}}, {TLV8Type::salt, filled(16, 1)}, {TLV8Type::publicKey, filled(384, 0x42)}}));
    EXPECT_TRUE(m3.ok());
}

TEST(RAOPCryptoTest, BadM4IsRefusedWithItsCode)
{
    PairSetupServer server;
    RAOPCrypto client;
    auto m2 = server.handleM1(RAOPCrypto::buildPairSetupM1());
    ASSERT_TRUE(m2.ok());
    // M3 has to be built first, since that is what gives the client a proof to compare M4 with.
    // All cases below run against this one pairing.
    ASSERT_TRUE(client.processM2AndBuildM3(*m2).ok());

    const std::uint8_t state[] = {0x04};
    struct Case {
        const char* name;
        Bytes m4;
        int code;
        std::string message;
    };
    // No proof at all is -2; a proof that is there but wrong is -3. The truncated one announces
    // 0x40 = 64 bytes and brings 3, and still counts as wrong, not as missing.
    const Case cases[] = {
        {"error item", fromHex("07 01 02"), 2, "Pair-Setup M4 authentication failed (code 2)."},
        {"only a state", encode({{TLV8Type::state, state}}), -2, "Missing M4 server proof."},
        {"empty error item and no proof", fromHex("06 01 04 07 00"), -2, "Missing M4 server proof."},
        {"proof of another pairing", encode({{TLV8Type::state, state}, {TLV8Type::proof, filled(64, 0x33)}}), -3,
            "Pair-Setup M4 server proof does not match."},
        {"truncated proof", fromHex("06 01 04 04 40 01 02 03"), -3, "Pair-Setup M4 server proof does not match."},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto verified = client.verifyM4(testCase.m4);
        ASSERT_FALSE(verified.ok());
        EXPECT_EQ(verified.error(), makeRAOPCryptoError(testCase.code, testCase.message));
    }
}

TEST(RAOPCryptoTest, M4WithoutAPairingInProgressIsRefused)
{
    RAOPCrypto client;
    // A zero-filled proof would match an expected proof that was merely zeroed. With no pairing
    // begun there is nothing to match, so it is a mismatch.
    EXPECT_EQ(client.verifyM4(encode({{TLV8Type::proof, filled(64, 0)}})).error().code,
        static_cast<int>(RAOPCryptoErrorCode::serverProofMismatch));
}

TEST(RAOPCryptoTest, TheExchangeErrorEndsThePairingUnchanged)
{
    const Error notOffered{"RAOPSession", -1, "pair-setup not offered"};
    for (auto failingStep : {PairSetupStep::m1, PairSetupStep::m3}) {
        PairSetupServer server;
        RAOPCrypto client;
        std::vector<PairSetupStep> steps;
        // The M3 handler is not needed: the run either fails at m1, or gets a real M2 and fails at
        // m3.
        auto paired = client.runPairSetup([&](PairSetupStep step, std::span<const std::uint8_t> body) -> Result<Bytes> {
            steps.push_back(step);
            if (step == failingStep)
                return notOffered;
            return server.handleM1(body);
        });
        ASSERT_FALSE(paired.ok());
        EXPECT_EQ(paired.error(), notOffered);
        // The failing step is also the last one recorded, so no request follows an error.
        EXPECT_EQ(steps.back(), failingStep);
    }
}

TEST(RAOPCryptoTest, AFailedM2KeepsTheEarlierKeys)
{
    PairSetupServer server;
    RAOPCrypto client;
    ASSERT_TRUE(client.runPairSetup(exchangeWith(server)).ok());
    // A copy, taken before the failing M2, so that the later comparison is against the old value.
    const auto keys = client.channelKeys();

    EXPECT_FALSE(client.processM2AndBuildM3(fromHex("07 01 02")).ok());
    EXPECT_EQ(client.channelKeys(), keys);
}

TEST(RAOPCryptoTest, PairingAgainReplacesTheKeysAndRestartsTheCounters)
{
    PairSetupServer firstServer;
    RAOPCrypto client;
    ASSERT_TRUE(client.runPairSetup(exchangeWith(firstServer)).ok());
    const auto firstKeys = client.channelKeys();
    // Uses up the first nonce under the old keys. Without this frame the counter would still be at
    // 0, and a missing restart would not be noticed.
    ASSERT_TRUE(client.encryptRTSP(Bytes{1, 2, 3}).ok());

    PairSetupServer secondServer;
    ASSERT_TRUE(client.runPairSetup(exchangeWith(secondServer)).ok());
    EXPECT_NE(client.channelKeys(), firstKeys);

    // A fresh receiver starts at nonce 0: the first frame after re-pairing must open on it.
    RTSPFrameCipher receiver(*secondServer.channelKeys());
    expectChannelBetween(client, receiver);
}

} // namespace
} // namespace tandrel
