// What every UserDefaults implementation must do alike, run against the in-memory store that
// tests use and the file store that the program uses.
#include "platform/defaults/FileUserDefaults.h"
#include "platform/defaults/InMemoryUserDefaults.h"

#include "tests/platform/defaults/DefaultsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tandrel {
namespace {

using testing::LogCapture;
using testing::TemporaryDirectory;

struct InMemoryStore {
    std::shared_ptr<UserDefaults> make() { return std::make_shared<InMemoryUserDefaults>(); }
};

struct FileStore {
    TemporaryDirectory directory;
    std::shared_ptr<UserDefaults> make()
    {
        return FileUserDefaults::open("com.example.Contract", DefaultsAccess::readWrite, directory.path()).value();
    }
};

// A chain of `levels` dictionaries around an integer.
DefaultsValue nestedDictionaries(int levels)
{
    DefaultsValue value = 1;
    for (int i = 0; i < levels; ++i)
        value = DefaultsDictionary{{"inner", std::move(value)}};
    return value;
}

// Which of the seven typed getters answer for `key`, in the order of DefaultsValue::Storage.
std::vector<bool> answeringGetters(const UserDefaults& store, std::string_view key)
{
    return {store.boolForKey(key).has_value(),        store.integerForKey(key).has_value(),
            store.doubleForKey(key).has_value(),      store.stringForKey(key).has_value(),
            store.stringArrayForKey(key).has_value(), store.dataForKey(key).has_value(),
            store.dictionaryForKey(key).has_value()};
}

template <class Maker>
class UserDefaultsContractTest : public ::testing::Test {
protected:
    Maker maker_;
    std::shared_ptr<UserDefaults> store_ = maker_.make();
};

using Stores = ::testing::Types<InMemoryStore, FileStore>;
TYPED_TEST_SUITE(UserDefaultsContractTest, Stores);

TYPED_TEST(UserDefaultsContractTest, SetContainsRemove)
{
    auto& store = *this->store_;
    EXPECT_FALSE(store.contains("Tandrel.MasterVolume"));
    EXPECT_EQ(store.objectForKey("Tandrel.MasterVolume"), std::nullopt);

    store.set("Tandrel.MasterVolume", 0.65);
    store.set("Tandrel.LeftSpeakerID", "kitchen");
    EXPECT_TRUE(store.contains("Tandrel.MasterVolume"));
    EXPECT_EQ(store.doubleForKey("Tandrel.MasterVolume"), 0.65);

    // A key may change kind; the old kind no longer answers.
    store.set("Tandrel.MasterVolume", "loud");
    EXPECT_EQ(store.stringForKey("Tandrel.MasterVolume"), "loud");
    EXPECT_EQ(store.doubleForKey("Tandrel.MasterVolume"), std::nullopt);

    store.remove("Tandrel.MasterVolume");
    store.remove("Tandrel.NeverSet");
    EXPECT_FALSE(store.contains("Tandrel.MasterVolume"));
    EXPECT_EQ(store.dictionaryRepresentation(), (DefaultsDictionary{{"Tandrel.LeftSpeakerID", "kitchen"}}));
}

// A member of the wrong kind reads as absent, never as a converted value or a crash.
TYPED_TEST(UserDefaultsContractTest, EachGetterAnswersOnlyForItsOwnKind)
{
    const DefaultsValue oneOfEachKind[] = {
        true, 7, 7.0, "7", std::vector<std::string>{"7"}, DefaultsData{7}, DefaultsDictionary{{"7", 7}},
    };
    auto& store = *this->store_;
    for (const auto& value : oneOfEachKind) {
        SCOPED_TRACE(value.storage().index());
        store.set("key", value);
        std::vector<bool> expected(std::variant_size_v<DefaultsValue::Storage>, false);
        expected[value.storage().index()] = true;
        EXPECT_EQ(answeringGetters(store, "key"), expected);
        EXPECT_EQ(store.objectForKey("key"), value);
    }
    EXPECT_EQ(answeringGetters(store, "absent"), std::vector<bool>(7, false));
}

// What the file could not hold faithfully is refused up front, in memory too, so that tests on
// the in-memory store see what the program would.
TYPED_TEST(UserDefaultsContractTest, RefusesWhatCannotBeStoredAndKeepsThePreviousValue)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        std::string key;
        DefaultsValue value;
    } cases[] = {
        {"NaN", "key", nan},
        {"infinity", "key", -infinity},
        {"NaN inside a dictionary", "key", DefaultsDictionary{{"a", DefaultsDictionary{{"b", nan}}}}},
        {"string that is not UTF-8", "key", std::string("caf\xE9")},
        {"array element that is not UTF-8", "key", std::vector<std::string>{"ok", "\xC3"}},
        {"dictionary key that is not UTF-8", "key", DefaultsDictionary{{"\xFF", 1}}},
        {"too deep", "key", nestedDictionaries(UserDefaults::kMaxNestingDepth)},
        {"store key that is not UTF-8", "\xFF\xFE", 1},
        {"text beyond the bound", "key", std::string(UserDefaults::kMaxTextBytes + 1, 't')},
        {"list beyond the bound", "key", std::vector<std::string>(UserDefaults::kMaxListEntries + 1, "id")},
        {"list entry beyond the bound", "key", std::vector<std::string>{std::string(UserDefaults::kMaxNameBytes + 1, 'i')}},
        {"dictionary key beyond the bound", "key",
         DefaultsDictionary{{std::string(UserDefaults::kMaxNameBytes + 1, 'k'), 1}}},
        {"text beyond the bound inside a dictionary", "key",
         DefaultsDictionary{{"inner", std::string(UserDefaults::kMaxTextBytes + 1, 't')}}},
        {"store key beyond the bound", std::string(UserDefaults::kMaxNameBytes + 1, 'k'), 1},
    };
    auto& store = *this->store_;
    store.set("key", "previous");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        store.set(c.key, c.value);
        EXPECT_EQ(store.stringForKey("key"), "previous");
        EXPECT_EQ(store.dictionaryRepresentation().size(), 1u);
        EXPECT_EQ(log.errorsContaining("Valeur refusée pour la clé"), 1u);
    }
}

TYPED_TEST(UserDefaultsContractTest, AcceptsTheDeepestNestingTheFileCanHold)
{
    // The store's object is level one, so the value may add one level less than the limit.
    auto& store = *this->store_;
    LogCapture log;
    const auto deepest = nestedDictionaries(UserDefaults::kMaxNestingDepth - 1);
    store.set("deep", deepest);
    EXPECT_EQ(store.objectForKey("deep"), deepest);
    EXPECT_EQ(log.errorCount(), 0u);
}

TYPED_TEST(UserDefaultsContractTest, AcceptsValuesAtTheBounds)
{
    auto& store = *this->store_;
    LogCapture log;
    const std::string name(UserDefaults::kMaxNameBytes, 'n');
    const DefaultsValue text = std::string(UserDefaults::kMaxTextBytes, 't');
    const DefaultsValue list = std::vector<std::string>(UserDefaults::kMaxListEntries, name);
    store.set(name, text);
    store.set("list", list);
    EXPECT_EQ(store.objectForKey(name), text);
    EXPECT_EQ(store.objectForKey("list"), list);
    EXPECT_EQ(log.errorCount(), 0u);
}

// Several keys at once: each is checked on its own, as by set().
TYPED_TEST(UserDefaultsContractTest, SetValuesStoresEachAcceptableValue)
{
    auto& store = *this->store_;
    store.set("kept", "previous");
    LogCapture log;
    store.setValues({{"a", 1}, {"kept", std::numeric_limits<double>::quiet_NaN()}, {"b", "two"}});
    EXPECT_EQ(store.dictionaryRepresentation(), (DefaultsDictionary{{"a", 1}, {"b", "two"}, {"kept", "previous"}}));
    EXPECT_EQ(log.errorsContaining("Valeur refusée pour la clé kept"), 1u);
}

} // namespace
} // namespace tandrel
