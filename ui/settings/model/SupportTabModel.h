#pragma once

#include "core/DiagnosticLogger.h"
#include "diagnostics/DiagnosticReportText.h"
#include "diagnostics/SupportRequestKind.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// What the user writes in the Contact card. Kept by the settings view for its life; only the
// sender is stored (under kSenderEmailKey).
struct SupportForm {
    static constexpr std::string_view kSenderEmailKey = "Tandrel.SupportSenderEmail";

    SupportRequestKind kind = SupportRequestKind::bugReport;
    std::string senderEmail; // as typed
    std::string notes;
    bool includeLogs = true;

    // What Send hands over: the sender trimmed of white space and line breaks, none when that
    // leaves nothing; the notes untrimmed (the body's generator trims them).
    SupportEmailRequest emailRequest() const;
};

std::string_view supportMessagePlaceholder(SupportRequestKind kind);
std::string_view supportSendButtonTitle(SupportRequestKind kind);

// The note under the composer after Send, for 3 s: green when a mail client opened, orange when
// none did (the message is on the clipboard either way).
enum class SupportSendNote { opened, notOpened };
std::string_view supportSendNoteText(SupportSendNote note);
inline constexpr double kSupportSendNoteSeconds = 3.0;
inline constexpr double kCopiedReportSeconds = 2.0;

struct SupportFAQItem {
    std::string_view symbol;
    std::string_view question;
    std::string_view answer;
};
inline constexpr SupportFAQItem kSupportFAQ[] = {
    {"wifi.exclamationmark", "Speaker missing from list",
     "Ensure your Mac and speakers share the same Wi-Fi network, then click Refresh in Speakers & Sync."},
    {"waveform.path.ecg", "Speakers out of sync",
     "Click Sync in the popover or Sync Audio in Speakers & Sync, or adjust delay manually."},
    {"speaker.slash", "No audio captured", "Check System Audio Capture in Permissions."},
};

// One line of the Diagnostics card's log list.
struct LogRowModel {
    std::string id;
    std::string time;
    std::string category; // "[RAOP]"
    std::string message;
    bool isError = false; // category and message red, else accent and primary

    bool operator==(const LogRowModel&) const = default;
};
inline constexpr std::size_t kShownLogEntries = 60;
// The newest 60 entries (all when fewer), oldest first.
std::vector<LogRowModel> logRows(const std::vector<LogEntry>& entries);

// "Tandrel " and the version, "1.9.4" when the build gave none.
std::string aboutTitle(std::optional<std::string_view> version);
// The About card's second line: "© year company · address".
std::string aboutDetail(int year, std::string_view company, std::string_view address);

} // namespace tandrel
