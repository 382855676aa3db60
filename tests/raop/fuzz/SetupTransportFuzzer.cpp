/*
 * libFuzzer entry point that prints a broken invariant and then traps, so that the fuzzer keeps
 * the input as a crash.
 */
#include "tests/raop/fuzz/RAOPFuzzTargets.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string broken = tandrel::fuzz::checkSetupTransportInput(std::span(data, size));
    if (!broken.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
        __builtin_trap();
    }
    return 0;
}
