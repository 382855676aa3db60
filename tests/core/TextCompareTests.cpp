#include "core/AsciiCase.h"
#include "core/TextCompare.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tandrel {
namespace {

// Pins ICU's default locale for one test and restores the one before.
class TextCompareTest : public ::testing::Test {
protected:
    void useLocale(const char* name)
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
        ASSERT_TRUE(U_SUCCESS(status)) << name;
    }
    void TearDown() override
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved_, status);
    }

private:
    icu::Locale saved_ = icu::Locale::getDefault();
};

struct PairCase {
    const char* a;
    const char* b;
    bool expected;
};

TEST_F(TextCompareTest, EqualsIgnoresCaseButNotAccents)
{
    useLocale("en_US");
    const PairCase cases[] = {
        {"MacBook", "macbook", true},
        {"BUREAU DE LÉA", "bureau de léa", true},
        {"Léa", "Le\u0301a", true}, // precomposed and combining accent
        {"", "", true},
        {"Lea", "Léa", false},
        {"Salon", "Salon ", false},
        {"Salon", "", false},
        {"Salon\xFF", "salon\xFF", true}, // invalid UTF-8 compares, never crashes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(caseInsensitiveEquals(c.a, c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(caseInsensitiveEquals(c.b, c.a), c.expected) << c.b << " / " << c.a;
    }
}

TEST_F(TextCompareTest, ContainsIgnoresCaseButNotAccents)
{
    useLocale("en_US");
    const PairCase cases[] = {
        {"Salon VOVI Edge", "Vovi", true},
        {"vovi", "Vovi", true},
        {"MacBookPro18,1", "macbook", true},
        {"imac21,1", "iMac", true},
        {"Vov i", "Vovi", false},
        {"Voví", "Vovi", false},
        {"Vovi", "", false},
        {"", "Vovi", false},
        {"Vo", "Vovi", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(caseInsensitiveContains(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST_F(TextCompareTest, CompareSortsIgnoringCaseAndIsEquivalentExactlyWhenEqual)
{
    useLocale("en_US");
    std::vector<std::string> names = {"zebra", "Éclair", "cherry", "Banana", "apple", "eclair"};
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return localizedCaseInsensitiveCompare(a, b) < 0; });
    EXPECT_EQ(names, (std::vector<std::string>{"apple", "Banana", "cherry", "eclair", "Éclair", "zebra"}));
    EXPECT_EQ(localizedCaseInsensitiveCompare("Salon", "SALON"), std::weak_ordering::equivalent);
}

TEST_F(TextCompareTest, FollowsTheDefaultLocale)
{
    // ICU names the C/POSIX locale en_US_POSIX, whose collation keeps letter cases apart; the
    // comparison must still ignore case there.
    useLocale("en_US_POSIX");
    EXPECT_TRUE(caseInsensitiveEquals("MacBook", "macbook"));
    EXPECT_TRUE(caseInsensitiveContains("MACMINI9,1", "MacMini"));

    // In Turkish the capital of "i" is "İ" and "I" pairs with dotless "ı".
    useLocale("tr_TR");
    EXPECT_FALSE(caseInsensitiveEquals("IMAC", "imac"));
    EXPECT_TRUE(caseInsensitiveEquals("IMAC", "ımac"));
    EXPECT_TRUE(caseInsensitiveEquals("İMAC", "imac"));

    useLocale("en_US");
    EXPECT_TRUE(caseInsensitiveEquals("IMAC", "imac"));
}

TEST_F(TextCompareTest, AsciiLoweringIgnoresTheLocale)
{
    // Identifiers must lower the same way on every machine: a Turkish locale must not turn "I"
    // into a dotless "ı", and bytes of other letters stay as they are.
    useLocale("tr_TR");
    EXPECT_EQ(asciiLowercased("COM.Apple.WebKit.GPU"), "com.apple.webkit.gpu");
    EXPECT_EQ(asciiLowercased("ÉCOUTE Z@[`{"), "Écoute z@[`{");
    EXPECT_EQ(asciiLowercased(""), "");
    EXPECT_EQ(asciiUppercased("a1b2c3d4e5f6 iz@[`{é"), "A1B2C3D4E5F6 IZ@[`{é");
}

} // namespace
} // namespace tandrel
