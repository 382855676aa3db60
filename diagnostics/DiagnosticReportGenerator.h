#pragma once

#include "coordinator/DiagnosticSnapshotSource.h"
#include "diagnostics/DiagnosticHostInfo.h"
#include "diagnostics/DiagnosticReportText.h"
#include "diagnostics/DiagnosticSnapshot.h"
#include "diagnostics/SupportDesk.h"

#include <memory>
#include <string>

namespace tandrel {

class DiagnosticLogger;
class StereoCoordinator;

// Takes the system's snapshot and makes the support texts from it. Each call reads everything
// anew and changes nothing; the meters are read under the DSP's meter lock, one hold each.
// Main thread only.
class DiagnosticReportGenerator final : public DiagnosticSnapshotSource {
public:
    static constexpr std::string_view fallbackBundleIdentifier = "com.quillmarsh.Tandrel";
    // Longer mailto URLs would exceed what one command-line argument may carry.
    static constexpr std::size_t maxMailURLBytes = 128 * 1024;

    explicit DiagnosticReportGenerator(std::shared_ptr<DiagnosticHostInfo> host);
    DiagnosticReportGenerator(std::shared_ptr<DiagnosticHostInfo> host, DiagnosticLogger& logger);

    DiagnosticSnapshot makeSnapshot(const StereoCoordinator& coordinator) const;
    // The status file's text; fails, naming the field, when a number is not finite.
    Result<std::string> makeSnapshotJSON(const StereoCoordinator& coordinator) const override;

    std::string generateMarkdownAndJSONReport(const StereoCoordinator& coordinator) const;
    std::string generateSupportEmailBody(const StereoCoordinator& coordinator, const SupportEmailRequest& request) const;

    // The report onto the clipboard, and one log line with its length in characters.
    std::string copyReportToClipboard(const StereoCoordinator& coordinator, Clipboard& clipboard) const;
    // The report, taken before the dialog opens, written atomically where the user chooses.
    void exportReportToFile(const StereoCoordinator& coordinator, SaveDialog& dialog, AppActivator& activator) const;
    // The body onto the clipboard, then the mailto URL to the mail client; `completion` learns
    // whether a client opened.
    void openSupportEmailClient(const StereoCoordinator& coordinator, const SupportEmailRequest& request,
                                Clipboard& clipboard, UrlOpener& opener, std::function<void(bool opened)> completion) const;

private:
    // The document, or "{}" with one error line naming the field.
    std::string reportJSON(const DiagnosticSnapshot& snapshot) const;

    std::shared_ptr<DiagnosticHostInfo> host_;
    DiagnosticLogger& logger_;
};

} // namespace tandrel
