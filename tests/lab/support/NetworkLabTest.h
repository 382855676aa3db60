#pragma once

#include "tests/lab/support/NetworkLab.h"
#include "tests/support/QuietSkip.h"

#include <gtest/gtest.h>

namespace tandrel::lab {

// The lab of this test program: entered by the program's main (NetworkLabMain.cpp) before any
// test runs, or the reason it could not be.
const Result<NetworkLab>& currentLab();

// Base of every lab test: skips, with the lab's reason, where the lab cannot run (fails under CI).
class NetworkLabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!currentLab())
            TANDREL_QUIET_SKIP(currentLab().error().message);
    }

    static const NetworkLab& lab() { return currentLab().value(); }
};

} // namespace tandrel::lab
