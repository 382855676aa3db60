#pragma once

#include "platform/dispatch/ManualMainLoop.h"
#include "tests/support/LogLines.h"
#include "tests/support/dbus/PrivateBus.h"

#include <gtest/gtest.h>

#include <memory>

namespace tandrel::testing {

// A fixture for tests of D-Bus clients: a private bus (the test skips with the reason when there
// is none), the main queue driven by hand (answers arrive from the clients' bus threads: pump
// them with loop.runUntil), and the log's lines.
class PrivateBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!bus.skipReason().empty())
            GTEST_SKIP() << bus.skipReason();
    }

    ManualMainLoop loop;
    PrivateBus bus;
    LogSinkReset reset;
    std::shared_ptr<LogLines> lines = LogLines::install();
};

} // namespace tandrel::testing
