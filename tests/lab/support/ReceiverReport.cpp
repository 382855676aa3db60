/*
 * Gathers a receiver's PCM and log into text for a failed test, and counts matching log lines. The
 * PCM figures start at the mark, but the log is read from its beginning, so its lines and counts
 * can include what happened before the mark.
 */
#include "tests/lab/support/ReceiverReport.h"

#include "tests/lab/support/ToneAnalysis.h"

#include <deque>
#include <fstream>
#include <sstream>

namespace tandrel::lab {

namespace {

// -40 dBFS: far above the receiver's dither, far below any test tone.
constexpr double kSoundThreshold = 0.01;

std::string lastLines(const std::filesystem::path& path, std::size_t count)
{
    std::ifstream in(path);
    // An unreadable log becomes a line of the report, so the PCM figures still get shown.
    if (!in)
        return "(cannot read " + path.string() + ")\n";
    std::deque<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(std::move(line));
        // Dropping the oldest line here keeps only the tail in memory, however long the log is.
        if (lines.size() > count)
            lines.pop_front();
    }
    std::string text;
    for (const auto& line : lines)
        text += "  | " + line + "\n";
    return text;
}

} // namespace

std::string receiverReport(const LabReceiver& receiver, const ReceiverPCM& pcm, std::size_t logLines)
{
    // One read serves the frame count and both slots, so the figures agree even while the receiver
    // is still writing.
    const auto samples = pcm.samplesSinceMark();
    const auto frames = samples.size() / ReceiverPCM::kSlots;
    std::ostringstream report;
    report << "\n" << receiver.name << " wrote " << frames << " frames ("
           << static_cast<double>(frames) / ReceiverPCM::kSampleRate << " s) of PCM since the mark";
    for (int slot = 0; slot < ReceiverPCM::kSlots; ++slot) {
        const auto signal = slotSignal(samples, slot);
        report << "; slot " << slot << ": RMS " << rms(signal);
        if (const auto sound = findSound(signal, kSoundThreshold, ReceiverPCM::kSampleRate))
            report << ", sound from " << static_cast<double>(sound->begin) / ReceiverPCM::kSampleRate << " s to "
                   << static_cast<double>(sound->end) / ReceiverPCM::kSampleRate << " s";
        else
            report << ", no sound";
    }
    report << "\nlast " << logLines << " lines of " << receiver.logPath.string() << ":\n"
           << lastLines(receiver.logPath, logLines);
    return report.str();
}

std::size_t receiverLogCount(const LabReceiver& receiver, std::string_view text)
{
    std::ifstream log(receiver.logPath);
    std::size_t count = 0;
    // A line counts once however often it holds the text; a log that cannot be opened gives 0.
    for (std::string line; std::getline(log, line);)
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

} // namespace tandrel::lab
