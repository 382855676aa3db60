/*
 * Checks the one-time copy of settings from the JSON files of former domains into the current
 * store. The tests write such files into a temporary folder, run the migration with a store and
 * that folder, and read the store back. The flag Tandrel.MigratedLegacyDefaults.v1 is what makes a
 * second run do nothing, so a test of the copying needs a store that does not carry it yet.
 */
#include "app/LegacyDefaultsMigration.h"

#include "platform/defaults/FileUserDefaults.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

namespace fs = std::filesystem;

// The folder and the store are made anew for each test, so no flag or key carries over.
class LegacyDefaultsMigrationTest : public ::testing::Test {
protected:
    // Writes a legacy domain where the migration looks for it: in the folder itself, as the
    // domain's name plus .json.
    void domain(const std::string& name, const std::string& json)
    {
        testing::writeFile(dir_.path() / (name + ".json"), json);
    }

    testing::TemporaryDirectory dir_;
    InMemoryUserDefaults standard_;
};

TEST_F(LegacyDefaultsMigrationTest, KeysArePrefixedAnewAndPresentOnesKept)
{
    // The key's prefix, not the file's name, decides the new key: Vesk.LeftSpeakerID in this file
    // becomes Tandrel.LeftSpeakerID. The key that already starts with Tandrel and the window
    // frame's key keep their names.
    domain("com.quillmarsh.Quorvantillas", R"({
        "Quorvantillas.MasterVolume": 0.4,
        "Vesk.LeftSpeakerID": "quorv-left",
        "Nolvarine.Balance": -0.25,
        "Tandrel.AutoConnectOnLaunch": true,
        "NSWindow Frame Settings": "10 10 830 620",
        "Quorvantillas.MigratedFromVesk": true,
        "Quorvantillas.SingleSpeakerMode": "Mono Channel"
    })");
    domain("com.quillmarsh.Vesk", R"({
        "Vesk.LeftSpeakerID": "vesk-left",
        "Vesk.RightSpeakerID": "vesk-right",
        "Vesk.InterSpeakerDelayMs": 12
    })");
    // Set before the migration, so the legacy "Mono Channel" meets a key that is already there.
    standard_.set("Tandrel.SingleSpeakerMode", "Single Channel");

    migrateLegacyDefaultsIfNeeded(standard_, dir_.path());

    EXPECT_EQ(standard_.doubleForKey("Tandrel.MasterVolume"), 0.4);
    EXPECT_EQ(standard_.stringForKey("Tandrel.LeftSpeakerID"), "quorv-left"); // the first domain wins
    EXPECT_EQ(standard_.stringForKey("Tandrel.RightSpeakerID"), "vesk-right");
    EXPECT_EQ(standard_.doubleForKey("Tandrel.Balance"), -0.25);
    EXPECT_EQ(standard_.integerForKey("Tandrel.InterSpeakerDelayMs"), 12); // copied with its kind
    EXPECT_EQ(standard_.boolForKey("Tandrel.AutoConnectOnLaunch"), true);
    EXPECT_EQ(standard_.stringForKey("NSWindow Frame Settings"), "10 10 830 620");
    EXPECT_EQ(standard_.stringForKey("Tandrel.SingleSpeakerMode"), "Single Channel"); // present: never overwritten
    // The old domain's own migration flag is neither renamed nor copied.
    EXPECT_FALSE(standard_.contains("Tandrel.MigratedFromVesk"));
    EXPECT_FALSE(standard_.contains("Quorvantillas.MigratedFromVesk"));
    EXPECT_EQ(standard_.boolForKey("Tandrel.MigratedLegacyDefaults.v1"), true);
}

TEST_F(LegacyDefaultsMigrationTest, LegacyFilesAreOnlyRead)
{
    const std::string legacy = R"({"Vesk.Balance": 0.5})";
    domain("com.quillmarsh.Vesk", legacy);
    // The domain that takes precedence is broken here, and the values of the other must arrive all
    // the same.
    domain("com.quillmarsh.Quorvantillas", "{ not json");
    auto before = testing::listDirectory(dir_.path());

    migrateLegacyDefaultsIfNeeded(standard_, dir_.path());

    EXPECT_EQ(standard_.doubleForKey("Tandrel.Balance"), 0.5);
    EXPECT_EQ(testing::readFile(dir_.path() / "com.quillmarsh.Vesk.json"), legacy);
    EXPECT_EQ(testing::readFile(dir_.path() / "com.quillmarsh.Quorvantillas.json"), "{ not json"); // left alone
    EXPECT_EQ(testing::listDirectory(dir_.path()), before);
}

TEST_F(LegacyDefaultsMigrationTest, RunsOnceAndSetsTheFlagEvenWithNothingToCopy)
{
    migrateLegacyDefaultsIfNeeded(standard_, dir_.path());
    EXPECT_EQ(standard_.boolForKey("Tandrel.MigratedLegacyDefaults.v1"), true);
    // The one entry is the flag itself.
    EXPECT_EQ(standard_.dictionaryRepresentation().size(), 1u);

    // With the flag set, a domain that appears later is not read.
    domain("com.quillmarsh.Vesk", R"({"Vesk.Balance": 0.5})");
    migrateLegacyDefaultsIfNeeded(standard_, dir_.path());
    EXPECT_FALSE(standard_.contains("Tandrel.Balance"));
}

// A store that counts the writes made through it.
class CountingDefaults final : public UserDefaults {
public:
    std::optional<DefaultsValue> objectForKey(std::string_view key) const override { return inner_.objectForKey(key); }
    bool contains(std::string_view key) const override { return inner_.contains(key); }
    void set(std::string_view key, DefaultsValue value) override
    {
        ++writes;
        inner_.set(key, std::move(value));
    }
    // However many keys come in, this counts as a single write, which lets the test tell one batch
    // from a loop over set().
    void setValues(DefaultsDictionary changes) override
    {
        ++writes;
        for (auto& [key, value] : changes)
            inner_.set(key, std::move(value));
    }
    void remove(std::string_view key) override
    {
        ++writes;
        inner_.remove(key);
    }
    DefaultsDictionary dictionaryRepresentation() const override { return inner_.dictionaryRepresentation(); }

    int writes = 0;

private:
    InMemoryUserDefaults inner_;
};

// A file store rewrites its file with every write: a large legacy domain must not cost one per key.
TEST_F(LegacyDefaultsMigrationTest, EightThousandKeysAreMigratedWithOneWrite)
{
    std::string first = "{", second = "{";
    // Even numbers go to one domain and odd ones to the other, 4000 keys each. The text holds only
    // "{" at first, so a size above 1 means that an entry is there and a comma is needed.
    for (int i = 0; i < 8000; ++i) {
        auto& text = i % 2 == 0 ? first : second;
        text += (text.size() > 1 ? ",\n" : "") + std::string(i % 2 == 0 ? "\"Quorvantillas." : "\"Vesk.") + "Key"
            + std::to_string(i) + "\": " + std::to_string(i);
    }
    // Shared stands in both domains and Kept also in the store, so both rules of precedence are
    // tested within the one batch.
    domain("com.quillmarsh.Quorvantillas", first + R"(, "Quorvantillas.Shared": "first"})");
    domain("com.quillmarsh.Vesk", second + R"(, "Vesk.Shared": "second", "Vesk.Kept": "legacy"})");
    CountingDefaults standard;
    standard.set("Tandrel.Kept", "current");
    // The seeding write above must not count.
    standard.writes = 0;

    migrateLegacyDefaultsIfNeeded(standard, dir_.path());

    EXPECT_EQ(standard.writes, 1);
    // The three extra keys are Shared, Kept and the flag.
    EXPECT_EQ(standard.dictionaryRepresentation().size(), 8000u + 3u);
    EXPECT_EQ(standard.integerForKey("Tandrel.Key0"), 0);
    EXPECT_EQ(standard.integerForKey("Tandrel.Key7999"), 7999);
    EXPECT_EQ(standard.stringForKey("Tandrel.Shared"), "first");
    EXPECT_EQ(standard.stringForKey("Tandrel.Kept"), "current");
    EXPECT_EQ(standard.boolForKey("Tandrel.MigratedLegacyDefaults.v1"), true);
}

TEST_F(LegacyDefaultsMigrationTest, WorksOnTheFileStoreOfTheProgram)
{
    domain("com.quillmarsh.Quorvantillas", R"({"Quorvantillas.MasterVolume": 0.3})");
    auto store = FileUserDefaults::open(FileUserDefaults::kStandardDomain, DefaultsAccess::readWrite, dir_.path());
    ASSERT_TRUE(store.ok());
    migrateLegacyDefaultsIfNeeded(**store, dir_.path());

    // A second store reads the file again, which shows that the values reached the file and not
    // just the first object's memory.
    auto reread = FileUserDefaults::open(FileUserDefaults::kStandardDomain, DefaultsAccess::readOnly, dir_.path());
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ((*reread)->doubleForKey("Tandrel.MasterVolume"), 0.3);
    EXPECT_EQ((*reread)->boolForKey("Tandrel.MigratedLegacyDefaults.v1"), true);
}

} // namespace
} // namespace tandrel
