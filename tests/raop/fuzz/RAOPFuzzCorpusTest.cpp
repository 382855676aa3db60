/*
 * Replays stored fuzzing inputs through the check functions of the fuzz targets, as ordinary
 * tests. A check returns an empty string when its input passes and a description otherwise, so a
 * failure prints both that text and the file name.
 */
#include "tests/raop/fuzz/RAOPFuzzTargets.h"
#include "tests/support/TreePath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace tandrel::fuzz {
namespace {

// Inputs that found faults or reach the edges (bounds, signs, broken UTF-8, separators), kept
// from the fuzzing runs and replayed here in every build.
std::vector<std::filesystem::path> corpus(const std::string& name)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(tandrel::test::treePath(TANDREL_RAOP_FUZZ_CORPUS)) / name))
        files.push_back(entry.path());
    // Directory iteration has no fixed order; sorting makes the runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::uint8_t> contents(const std::filesystem::path& file)
{
    // Binary mode keeps line ends as they are stored, which matters for inputs built around \r\n.
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(RAOPFuzzCorpusTest, RTSPResponseInputsKeepTheInvariants)
{
    const auto files = corpus("rtsp_response");
    // Without this an empty corpus directory would pass, because the loop would check nothing.
    ASSERT_FALSE(files.empty());
    for (const auto& file : files)
        EXPECT_EQ(checkRTSPResponseInput(contents(file)), "") << file.filename();
}

TEST(RAOPFuzzCorpusTest, SetupTransportInputsKeepTheInvariants)
{
    const auto files = corpus("setup_transport");
    ASSERT_FALSE(files.empty());
    for (const auto& file : files)
        EXPECT_EQ(checkSetupTransportInput(contents(file)), "") << file.filename();
}

} // namespace
} // namespace tandrel::fuzz
