// main() of a lab test program: enters the lab's network namespace before GoogleTest runs
// anything, so that every thread and socket of the tests lives inside it.
#include "tests/lab/support/NetworkLabTest.h"

#include <optional>

namespace tandrel::lab {

namespace {

std::optional<Result<NetworkLab>>& labSlot()
{
    static std::optional<Result<NetworkLab>> lab;
    return lab;
}

Result<NetworkLab> openAndEnter()
{
    auto lab = NetworkLab::fromEnvironment();
    if (!lab)
        return lab;
    if (auto entered = lab->enter(); !entered)
        return entered.error();
    return lab;
}

} // namespace

const Result<NetworkLab>& currentLab()
{
    auto& slot = labSlot();
    if (!slot)
        slot.emplace(Error { "NetworkLab", -1, "the lab test program's main did not run" });
    return *slot;
}

} // namespace tandrel::lab

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Still single-threaded here: setns moves the whole program.
    tandrel::lab::labSlot().emplace(tandrel::lab::openAndEnter());
    return RUN_ALL_TESTS();
}
