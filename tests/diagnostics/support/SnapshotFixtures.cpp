/*
 * Builds the fixed snapshots the diagnostics tests share and compares text with golden files. One
 * snapshot is a healthy pair, the other collects edge cases: unset optionals, a silenced side,
 * hostile text and full logs. Changing a value here changes the encoded JSON, so the golden files
 * and the literals in the tests must change with it.
 */
#include "support/SnapshotFixtures.h"
#include "tests/support/TreePath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

namespace tandrel::test {

namespace {

DiagnosticSnapshot::SystemEnvironment environment()
{
    return { "2026-12-12T19:20:31.123Z", "Debian GNU/Linux 12 (bookworm) 6.1.0-28-amd64",
             "com.quillmarsh.Tandrel", "/opt/tandrel/bin/tandrel", 4242, true, false, true, true, false };
}

// The time follows from the index, which keeps entries distinct and in order: 249 gives
// "19:04:09.249". For an index of 0 or more that is 12 characters plus the terminator, within the
// 16 of the buffer.
DiagnosticSnapshot::LogLineSnapshot line(int i, bool isError, std::string message)
{
    char time[16];
    std::snprintf(time, sizeof time, "19:%02d:%02d.%03d", i / 60 % 60, i % 60, i % 1000);
    return { time, isError ? "RAOP" : "SYNC", isError, std::move(message) };
}

} // namespace

std::string hostileText()
{
    // The literal is split after \x01 because "be" are hex digits and would be read as part of the
    // escape. 0xFF and 0xFE never occur in UTF-8, and the final two bytes begin a three-byte
    // character that is cut short.
    return "Quote \" back\\slash /path\ttab\x01" "bell\x7f caf\xc3\xa9 bad\xff\xfe end \xf0\x9f\x91\xa8\xe2\x80\x8d"
           "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 cut\xe2\x82";
}

DiagnosticSnapshot streamingPairSnapshot()
{
    DiagnosticSnapshot s;
    s.environment = environment();
    // These braces fill members by position. Swapping two members of the same type in the struct
    // would still compile and put the values under the wrong names.
    s.coreAudio = { true, 48000, 44100, 352, true, "Alternating L/R Stereo Test", "selected", false, true,
                    { "org.mozilla.firefox", "org.videolan.vlc" },
                    { "VLC (org.videolan.vlc) [playing=true, running=true, objs=2]",
                      "Firefox (org.mozilla.firefox) [playing=false, running=false, objs=0]" },
                    2 };
    s.dsp = { "Stereo", "Mono Channel", 13, -26.25f, false, 0.25f, -12.5f, 212.4, "Lossless — ALAC 44.1 kHz / 16-bit",
              -4.3403f, -1.9802f, 0.8f, 0.1f };
    // The first number needs more than 32 bits and the second exceeds a signed 32-bit integer, so
    // a narrowed field shows up in the golden file.
    s.airPlay = { true, false, "stereo(L=Salon, R=This Computer)", 123456789012ull, 4000000000u, 2000.0, std::nullopt, 3,
                  { "Left (L)", "AP-1", "Salon", "AirPlay", std::nullopt, "192.168.1.20", 7000, true, 12, 3 },
                  { "Right (R)", "LOCAL_MAC", "This Computer", "My Mac", "alsa_output.pci-0000_00_1f.3.analog-stereo",
                    "", 0, true, 0, 0 } };
    return s;
}

DiagnosticSnapshot troubledSnapshot()
{
    DiagnosticSnapshot s;
    s.environment = environment();
    s.environment.bundlePath = "/home/user/My Apps/tandrel";
    s.coreAudio = { false, 44100, 44100, 352, false, "Audio Capture (CoreAudio Tap)", "all", true, false, {}, {}, 0 };
    const float panLeft = 0.0f;
    const float panRight = -std::numeric_limits<float>::infinity();
    s.dsp = { "Mono Channel", "Single Channel", 0, -144.0f, true, -1.0f, 2500.0f, 14.7, "Silent — no stream",
              DiagnosticSnapshot::storablePanLawDB(panLeft), DiagnosticSnapshot::storablePanLawDB(panRight), 0, 0 };
    s.airPlay = { false, true, "monoFallback(active=LEFT:Salon, missing=RIGHT)", 0, 0, 0, hostileText(), 0,
                  { .role = "Left (L)" }, { .role = "Right (R)", .configuredID = "gone-speaker-id" } };
    // 250 entries of which 30 are errors: the last 25 errors and the last 80 entries remain.
    std::vector<DiagnosticSnapshot::LogLineSnapshot> all;
    // Every eighth index from 0 to 232 is an error, which makes 30; the last entry, 249, carries
    // the hostile text.
    for (int i = 0; i < 250; ++i)
        all.push_back(line(i, i % 8 == 0 && i < 240, i == 249 ? hostileText() : "entry " + std::to_string(i)));
    std::vector<DiagnosticSnapshot::LogLineSnapshot> errors;
    for (const auto& l : all)
        if (l.isError)
            errors.push_back(l);
    // Drops the errors 0, 8, 16, 24 and 32, so the list starts at entry 40. The logs below start
    // at entry 170, and errors from 176 on appear in both lists. Both subtractions need at least
    // that many entries to exist.
    s.recentErrors.assign(errors.end() - 25, errors.end());
    s.recentLogs.assign(all.end() - 80, all.end());
    return s;
}

std::string readGolden(const std::string& name)
{
    std::ifstream in(tandrel::test::treePath(TANDREL_DIAGNOSTICS_GOLDEN_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void expectGolden(const std::string& name, const std::string& actual)
{
    // A missing golden file reads as "", so it fails like any other difference and the actual text
    // is written out.
    if (readGolden(name) == actual)
        return;
    const std::string path = ::testing::TempDir() + name;
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // failure names it.
    std::ofstream(path, std::ios::binary) << actual;
    ADD_FAILURE() << "differs from golden " << name << "; actual text written to " << path;
}

} // namespace tandrel::test
