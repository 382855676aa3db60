#pragma once

#include "diagnostics/DiagnosticSnapshot.h"

#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// The texts handed to support, made from one snapshot and the coordinator's status line. Pure
// functions; any thread.

// What the support form sends.
struct SupportEmailRequest {
    bool isBugReport = true;
    std::string userMessage;
    bool includeLogs = false;
    std::optional<std::string> senderEmail {};
};

// "[Tandrel] Bug Report — macOS" or "[Tandrel] Suggestion / Feature Request".
std::string_view supportEmailSubject(bool isBugReport);

// The Markdown report; `json` is the snapshot's document ("{}" when it could not be encoded).
std::string markdownReport(const DiagnosticSnapshot& snapshot, std::string_view statusBanner, std::string_view json);

// The plain-text e-mail body. `snapshot` is read only when the request includes logs.
std::string supportEmailBody(const SupportEmailRequest& request, const std::optional<DiagnosticSnapshot>& snapshot,
                             std::string_view statusBanner);

} // namespace tandrel
