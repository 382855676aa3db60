#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>

namespace tandrel::testing {

// Sets a comma-decimal LC_NUMERIC for its lifetime, as a Qt application may set it, so that texts
// meant to keep a decimal point are checked under the locale that would break them.
class CommaDecimalNumerics {
public:
    static constexpr const char* unavailable = "the locale de_DE.UTF-8 is not installed here (scripts/bootstrap generates it)";

    CommaDecimalNumerics()
        : active_(std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr)
    {
    }
    ~CommaDecimalNumerics()
    {
        if (active_)
            std::setlocale(LC_NUMERIC, "C");
    }
    CommaDecimalNumerics(const CommaDecimalNumerics&) = delete;
    CommaDecimalNumerics& operator=(const CommaDecimalNumerics&) = delete;

    bool active() const { return active_; }
    // Guards against a locale that is installed but writes a point anyway, which would let the tests pass blindly.
    static bool writesDecimalComma()
    {
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        return std::strcmp(probe, "0,5") == 0;
    }

private:
    bool active_;
};

// Fixture form for test files whose tests all run under the comma locale.
class CommaDecimalLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        locale_.emplace();
        if (!locale_->active())
            GTEST_SKIP() << CommaDecimalNumerics::unavailable;
        ASSERT_TRUE(CommaDecimalNumerics::writesDecimalComma()) << "the locale should write a decimal comma";
    }
    void TearDown() override { locale_.reset(); }

private:
    std::optional<CommaDecimalNumerics> locale_;
};

} // namespace tandrel::testing
