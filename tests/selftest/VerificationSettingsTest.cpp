/*
 * Tests how a verification run puts settings back and how it reports its verdict. The settings
 * tests change in-memory stores, one under a scope that restores a fixed list of keys, one through
 * a recorder that restores what was written through it, and then compare the contents. The report
 * tests hand the report a temporary file and the write end of a pipe, and read both back after
 * finish().
 */
#include "platform/defaults/InMemoryUserDefaults.h"
#include "selftest/RecordingUserDefaults.h"
#include "selftest/ScopedSettingsRestore.h"
#include "selftest/VerificationReport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace tandrel {
namespace {

DefaultsData bytes(std::string_view text)
{
    return DefaultsData(text.begin(), text.end());
}

TEST(ScopedSettingsRestore, PutsEachKeyBackWithItsKindOrRemovesItEvenWhenTheScopeThrows)
{
    InMemoryUserDefaults store;
    // One key for each kind of value (flag, integer, floating point, text, bytes), so a restore
    // that lost the kind would show in the final comparison.
    store.set("Tandrel.AutoConnectOnLaunch", true);
    store.set("Tandrel.AutoStopSilenceMinutes", std::int64_t(25));
    store.set("Tandrel.MasterVolume", 0.65);
    store.set("Tandrel.SingleSpeakerMode", std::string("Mono Channel"));
    store.set("Tandrel.CalibratedPairProfiles.v1", bytes("{}"));
    auto before = store.dictionaryRepresentation();
    const char* absent = "Tandrel.ShowBalanceInPopover";

    // Unwinding destroys `restore` before EXPECT_THROW catches the exception, so the checks below
    // see the store as the destructor left it.
    EXPECT_THROW(
        {
            ScopedSettingsRestore restore(store, {"Tandrel.AutoConnectOnLaunch", "Tandrel.AutoStopSilenceMinutes",
                                                     "Tandrel.MasterVolume", "Tandrel.SingleSpeakerMode",
                                                     "Tandrel.CalibratedPairProfiles.v1", absent});
            restore.removeAll();
            EXPECT_FALSE(store.contains("Tandrel.MasterVolume"));
            store.set("Tandrel.AutoStopSilenceMinutes", 600.0); // another kind under the same key
            store.set(absent, true);
            throw std::runtime_error("a family's set-up failed");
        },
        std::runtime_error);

    EXPECT_EQ(store.dictionaryRepresentation(), before);
    EXPECT_EQ(store.integerForKey("Tandrel.AutoStopSilenceMinutes"), 25);
    EXPECT_FALSE(store.contains(absent));
}

TEST(RecordingUserDefaults, RestoresOnlyTheKeysTheRunTouched)
{
    auto real = std::make_shared<InMemoryUserDefaults>();
    real->set("Tandrel.MasterVolume", 0.65);
    real->set("Tandrel.Balance", 0.0);
    RecordingUserDefaults run(real);

    run.set("Tandrel.MasterVolume", 0.25);
    run.set("Tandrel.CachedSpeakers", bytes("[]")); // added by the run
    run.remove("Tandrel.Balance");
    run.set("Tandrel.RoutingMode", std::string("all"));
    run.remove("Tandrel.RoutingMode"); // added and removed again: nothing to put back
    // Written past the recorder, straight to the store below it, so the run did not touch this key
    // and must leave it.
    real->set("Tandrel.LeftSpeakerID", std::string("written by the tray application"));

    auto lines = run.restoreTouchedKeys();
    EXPECT_EQ(real->doubleForKey("Tandrel.MasterVolume"), 0.65);
    EXPECT_EQ(real->doubleForKey("Tandrel.Balance"), 0.0);
    EXPECT_FALSE(real->contains("Tandrel.CachedSpeakers"));
    EXPECT_FALSE(real->contains("Tandrel.RoutingMode"));
    EXPECT_EQ(real->stringForKey("Tandrel.LeftSpeakerID"), "written by the tray application");
    // MasterVolume, CachedSpeakers and Balance; RoutingMode is absent again as at the start and
    // gives no line.
    EXPECT_EQ(lines.size(), 3u) << "one line per key put back";
    EXPECT_TRUE(run.restoreTouchedKeys().empty());
}

// The report's two channels, read back from a temporary file and a pipe.
class ReportChannels : public ::testing::Test {
protected:
    void SetUp() override
    {
        out = std::tmpfile();
        ASSERT_EQ(::pipe(errors), 0);
    }
    void TearDown() override
    {
        std::fclose(out);
        ::close(errors[0]);
    }
    std::string takeOut()
    {
        // Besides going back to the start, the rewind is required between writing and reading on
        // the same stream.
        std::rewind(out);
        std::string text;
        char buffer[512];
        while (auto n = std::fread(buffer, 1, sizeof buffer, out))
            text.append(buffer, n);
        return text;
    }
    // Call it once per test, after the last write. The write end is closed first because read()
    // reports the end only when no writer is left; otherwise the loop would block. The text has to
    // fit in the pipe's buffer, as nothing reads while the report writes.
    std::string takeErrors()
    {
        ::close(errors[1]);
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(errors[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

    std::FILE* out = nullptr;
    int errors[2] {-1, -1};
};

TEST_F(ReportChannels, PassesGoToStandardOutputFailuresToStandardErrorAndTheVerdictFollows)
{
    VerificationReport all(out, errors[1]);
    all.verify(true, "A holds");
    all.verify(true, "B holds");
    EXPECT_EQ(all.finish(), 0);
    EXPECT_EQ(takeOut(), "PASS: A holds\nPASS: B holds\nVERIFY_COREAUDIO_OK\n");
    EXPECT_EQ(takeErrors(), "");
}

TEST_F(ReportChannels, OneFailureAnywhereFailsTheRun)
{
    VerificationReport report(out, errors[1]);
    report.verify(true, "A holds");
    report.detail("DEBUG Test19: preHasAudio=false\n");
    report.verify(false, "B holds");
    // With an empty message the line ends after the domain and code, `FakeRAOPServer 2`.
    report.exception("Cycle multi-secondes complet", Error {"FakeRAOPServer", 2, ""});
    report.verify(true, "C holds");
    // The pass of C comes after the failures and must not clear them.
    EXPECT_FALSE(report.allPassed());
    EXPECT_EQ(report.finish(), 1);
    EXPECT_EQ(takeOut(), "PASS: A holds\nPASS: C holds\n");
    EXPECT_EQ(takeErrors(),
        "DEBUG Test19: preHasAudio=false\nFAIL: B holds\n"
        "FAIL: Cycle multi-secondes complet : exception FakeRAOPServer 2\nVERIFY_COREAUDIO_FAILED\n");
}

} // namespace
} // namespace tandrel
