/*
 * Turns a snapshot, a status banner and the user's own words into two texts, the Markdown report
 * and the plain support e-mail. Each builder collects lines in a vector, adding optional ones at
 * their place, and ends in joinedLines, which joins them, repairs the encoding and escapes hidden
 * characters. Since that step covers the complete text, the line helpers can insert names, errors
 * and log messages as they come. The functions keep no state and read no live objects.
 */
#include "diagnostics/DiagnosticReportText.h"

#include "diagnostics/ReportNumberFormat.h"

#include "core/StrictUTF8.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace tandrel {

namespace {

using Endpoint = DiagnosticSnapshot::SpeakerEndpointSnapshot;

constexpr std::string_view kRule = "--------------------------------------------------";
// The e-mail carries fewer log lines than a snapshot may hold, which shortens the mail URL made
// from it.
constexpr std::size_t kEmailLogLines = 45;

const char* word(bool value)
{
    return value ? "true" : "false";
}

// Puts the separator only between items, so one item comes back unchanged and an empty list gives
// an empty string. Callers that want a word such as "None" must test for emptiness first.
std::string joined(const std::vector<std::string>& items, std::string_view separator)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += separator;
        text += items[i];
    }
    return text;
}

// Trims Unicode white space and line breaks, as typed text may carry no-break spaces.
std::string trimmed(std::string_view text)
{
    // Sets next past the code point read, whether blank or not; the caller moves on only when it
    // was blank. An invalid sequence gives a negative c and counts as text, so trimming stops
    // there and joinedLines replaces it later.
    auto isBlankAt = [&](int32_t index, int32_t& next) {
        UChar32 c;
        next = index;
        U8_NEXT(text.data(), next, static_cast<int32_t>(text.size()), c);
        return c >= 0 && u_isUWhiteSpace(c);
    };
    int32_t begin = 0;
    int32_t next = 0;
    const auto size = static_cast<int32_t>(text.size());
    while (begin < size && isBlankAt(begin, next))
        begin = next;
    int32_t end = size;
    // Bounded by begin, so text made of white space alone, where begin has already reached the
    // end, skips this loop and comes back empty.
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(text.data(), 0, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string speakerName(const Endpoint& endpoint)
{
    return endpoint.displayName.value_or("Unassigned");
}

// The Markdown form also gives the exchange and retransmit counts, which the e-mail form below
// leaves out.
std::string reportSpeakerLine(std::string_view label, const Endpoint& e)
{
    return "- **" + std::string(label) + "**: `" + speakerName(e) + "` (`" + e.endpointSummary() + "`) — Connected=`"
        + word(e.isConnected) + "`, NTP=`" + std::to_string(e.ntpExchanges) + "`, Retrans=`"
        + std::to_string(e.retransmits) + "`";
}

std::string emailSpeakerLine(std::string_view label, const Endpoint& e)
{
    return "• " + std::string(label) + ": " + speakerName(e) + " (" + e.endpointSummary() + ") [Connected="
        + word(e.isConnected) + "]";
}

// An error reads "[time] [category] [ERROR] message"; other lines have no third tag.
std::string logLine(const DiagnosticSnapshot::LogLineSnapshot& line)
{
    return "[" + line.time + "] [" + line.category + "]" + (line.isError ? " [ERROR]" : "") + " " + line.message;
}

// Appends to the caller's lines rather than returning text, so the block passes through the same
// final clean-up as the user's message.
void appendDiagnosticsBlock(std::vector<std::string>& lines, const DiagnosticSnapshot& s, std::string_view banner)
{
    const auto& d = s.dsp;
    // An empty app selection is spelled out as "All Audio", since a blank after "Apps:" would look
    // like a missing value.
    lines.insert(lines.end(),
                 {
                     std::string(kRule),
                     "AUTOMATIC TECHNICAL DIAGNOSTICS (Tandrel)",
                     std::string(kRule),
                     "• Date: " + s.environment.timestampISO8601,
                     "• macOS: " + s.environment.macOSVersion,
                     "• Status: " + std::string(banner) + " (Topology: " + s.airPlay.topologyDescription + ")",
                     emailSpeakerLine("Left Speaker", s.airPlay.leftSpeaker),
                     emailSpeakerLine("Right Speaker", s.airPlay.rightSpeaker),
                     "• Routing: " + s.coreAudio.routingMode + " (Single source=" + word(s.coreAudio.singleAudioSourceMode)
                         + ") | Apps: "
                         + (s.coreAudio.selectedBundleIDs.empty() ? "All Audio" : joined(s.coreAudio.selectedBundleIDs, ", ")),
                     "• Audio / DSP: Volume=" + std::to_string(d.masterVolumePercent) + "% (" + fixedText(d.raopVolumeDB, 1)
                         + " dB, Mute=" + word(d.isMuted) + "), Balance=" + fixedText(d.balance, 2, true) + ", Delay="
                         + fixedText(d.interSpeakerDelayMs, 1, true) + " ms, Total latency=" + roundedText(d.totalLatencyMs)
                         + " ms",
                     "• Stream quality: " + d.streamQualitySummary + " | Single speaker: " + d.singleSpeakerMode,
                 });
    if (s.airPlay.lastError)
        lines.push_back("• Last alert: " + *s.airPlay.lastError);
    lines.push_back("");
    lines.push_back("--- Recent Activity Logs ---");
    const auto& logs = s.recentLogs;
    // Takes the last 45 lines in their existing order: of 80 it starts at index 35, and with fewer
    // than 45 it starts at the first. The minimum keeps the iterator from running before the
    // beginning.
    for (auto it = logs.end() - static_cast<std::ptrdiff_t>(std::min(logs.size(), kEmailLogLines)); it != logs.end(); ++it)
        lines.push_back(logLine(*it));
    lines.push_back(std::string(kRule));
}

// Control characters a reader must see rather than have act (a terminal's escape, a bidirectional
// override that shows "exe.txt" for "txt.exe") and invisible ones are written as their names,
// "U+202E"; line breaks and tabs stay.
std::string reportEscape(char32_t c)
{
    return c == '\n' || c == '\t' ? std::string(1, static_cast<char>(c)) : codePointName(c);
}

// Speaker names and receiver errors come from the network and may hold bytes that are not
// UTF-8; the clipboard and the mail client get U+FFFD in their place.
std::string joinedLines(const std::vector<std::string>& lines)
{
    const auto text = joined(lines, "\n");
    std::string valid;
    // The way through UTF-16 and back does the replacing, and it comes before escapedText so that
    // the escaping works on well-formed UTF-8.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toUTF8String(valid);
    return escapedText(valid, {reportEscape});
}

} // namespace

std::string_view supportEmailSubject(bool isBugReport)
{
    return isBugReport ? "[Tandrel] Bug Report — macOS" : "[Tandrel] Suggestion / Feature Request";
}

// Takes the JSON as finished text and does not parse it, so the caller must build it from the same
// snapshot for the two halves to agree.
std::string markdownReport(const DiagnosticSnapshot& s, std::string_view statusBanner, std::string_view json)
{
    const auto& env = s.environment;
    const auto& c = s.coreAudio;
    const auto& d = s.dsp;
    const auto& a = s.airPlay;
    // The lines stand in their final order, and the speaker lines come last so that an error line
    // can follow them within section 3.
    std::vector<std::string> lines {
        "# Tandrel Diagnostic Report",
        "",
        "- **Timestamp**: `" + env.timestampISO8601 + "`",
        "- **System**: `" + env.macOSVersion + "` | PID `" + std::to_string(env.processID) + "`",
        "- **Bundle**: `" + env.bundlePath + "`",
        "- **Overall status**: `" + std::string(statusBanner) + "`",
        "",
        "## 1. CoreAudio Engine & App Routing",
        "- **Active capture**: `" + std::string(word(c.isCapturing)) + "` (`" + truncatedText(c.nativeSampleRateHz)
            + " Hz` -> `" + truncatedText(c.targetSampleRateHz) + " Hz`, quantum `" + std::to_string(c.quantumFrames)
            + "` frames)",
        "- **Routing mode**: `" + c.routingMode + "` (Single source=`" + word(c.singleAudioSourceMode) + "`, `"
            + std::to_string(c.targetProcessObjectIDCount) + "` targeted AudioObjectIDs)",
        "- **Selected apps**: `" + (c.selectedBundleIDs.empty() ? "None (All Mac Audio)" : joined(c.selectedBundleIDs, ", "))
            + "`",
        "- **Active apps detected**: `" + (c.activeVisibleApps.empty() ? "None" : joined(c.activeVisibleApps, " | ")) + "`",
        "",
        "## 2. DSP Pipeline (Equal-Power Pan Law, Volume, Delay & Quality)",
        "- **Output mode**: `" + d.outputMode + "` (Single speaker: `" + d.singleSpeakerMode + "`)",
        "- **Stream quality**: `" + d.streamQualitySummary + "`",
        "- **Master volume**: `" + std::to_string(d.masterVolumePercent) + "%` (`" + fixedText(d.raopVolumeDB, 1)
            + " dB`), Mute=`" + word(d.isMuted) + "`",
        "- **L/R Balance**: `" + fixedText(d.balance, 2, true) + "` (L Gain: `" + fixedText(d.panLawLeftDB, 2)
            + " dB` / R Gain: `" + fixedText(d.panLawRightDB, 2) + " dB`)",
        "- **Inter-speaker delay / Total latency**: `" + fixedText(d.interSpeakerDelayMs, 1, true)
            + " ms` | Total latency=`" + roundedText(d.totalLatencyMs) + " ms`",
        "",
        "## 3. RAOP / AirPlay Sockets & NTP/RTP Sync",
        "- **Topology**: `" + a.topologyDescription + "` (Streaming=`" + word(a.isStreaming) + "`, Connecting=`"
            + word(a.isConnecting) + "`)",
        "- **Packets sent**: `" + std::to_string(a.packetsSent) + "` | RTP Timestamp: `"
            + std::to_string(a.currentRTPTimestamp) + "` | Buffer latency: `" + truncatedText(a.bufferLatencyMs) + " ms`",
        reportSpeakerLine("Left Speaker", a.leftSpeaker),
        reportSpeakerLine("Right Speaker", a.rightSpeaker),
    };
    // Must come before the JSON section is added, or the error would land after the closing fence.
    if (a.lastError)
        lines.push_back("- **Last RTSP/RAOP error**: `" + *a.lastError + "`");
    // The fences are separate lines, so the JSON starts and ends on lines of its own; its line
    // breaks survive the escaping in joinedLines.
    lines.insert(lines.end(), { "", "## 4. Structured JSON", "```json", std::string(json), "```" });
    return joinedLines(lines);
}

std::string supportEmailBody(const SupportEmailRequest& request, const std::optional<DiagnosticSnapshot>& snapshot,
                             std::string_view statusBanner)
{
    std::vector<std::string> lines { "Hello Tandrel team," };
    if (request.senderEmail) {
        // Trimmed before the test, so an address of blanks alone adds no Reply-To line.
        if (auto sender = trimmed(*request.senderEmail); !sender.empty())
            lines.push_back("Reply-To: " + sender);
    }
    lines.push_back("");
    // A message of white space alone counts as none; the mail then gets a prompt suited to the
    // kind of request and an open bullet to type after.
    if (auto message = trimmed(request.userMessage); !message.empty()) {
        lines.push_back(std::move(message));
    } else {
        lines.push_back(request.isBugReport ? "Describe the issue here (e.g., steps to reproduce, expected behavior):"
                                            : "Describe your suggestion or feature request here:");
        lines.push_back("• ");
    }
    lines.push_back("");
    // Both are needed: a snapshot passed along without the user's request for logs is ignored, and
    // a request without a snapshot adds no block.
    if (request.includeLogs && snapshot)
        appendDiagnosticsBlock(lines, *snapshot, statusBanner);
    return joinedLines(lines);
}

} // namespace tandrel
