#pragma once

#include "diagnostics/SupportDesk.h"
#include "ui/settings/model/SupportTabModel.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace tandrel {

class DiagnosticReportGenerator;
class KitSymbol;
class KitText;
class SettingsSegmentedPicker;
class SettingsView;
class TandrelButton;
class TandrelSwitch;

// What the support tab hands its texts to, and the maintainers it names on its About card.
struct SupportTabServices {
    std::shared_ptr<DiagnosticReportGenerator> reports;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<SaveDialog> saveDialog;
    std::shared_ptr<AppActivator> activator;
    std::shared_ptr<UrlOpener> urlOpener;
    std::string company;
    std::string supportAddress;
    std::string website; // a full URL; the About link is left out when it has no host
    std::optional<std::string> version; // the build's; none shows the default

    // The program's: the desktop's clipboard, a save dialog and activation over `window`, the
    // freedesktop URL helpers, the maintainers' values and the build's version.
    static SupportTabServices forRunningProgram(QWidget* window);
};

// The "Support" tab: "Contact" (kind, sender remembered under "Tandrel.SupportSenderEmail",
// message, logs switch, Send and the 3 s note of what happened), "FAQ", "Diagnostics" (copy,
// save, clear, and the 60 newest log lines) and "About". The form lives as long as the view, so
// a half-written message survives closing the window. Main thread only.
class SupportTab final : public QWidget {
    Q_OBJECT
public:
    SupportTab(SettingsView& view, SupportTabServices services, QWidget* parent = nullptr);


    const SupportForm& form() const { return form_; }
    void setKind(SupportRequestKind kind);
    QLineEdit* senderField() const { return sender_; }
    QPlainTextEdit* messageEditor() const { return message_; }
    SettingsSegmentedPicker* kindPicker() const { return kinds_; }
    KitText* messagePlaceholder() const { return placeholder_; }
    TandrelSwitch* logsSwitch() const { return logs_; }
    TandrelButton* sendButton() const { return send_; }
    // The note under the composer; hidden when none shows.
    QWidget* sendNote() const { return note_; }
    std::optional<SupportSendNote> shownNote() const { return shownNote_; }
    KitText* sendNoteText() const { return noteText_; }
    TandrelButton* copyButton() const { return copy_; }
    TandrelButton* saveButton() const { return save_; }
    TandrelButton* clearButton() const { return clear_; }
    QWidget* logView() const { return logView_; }
    // The log list's rows as shown.
    const std::vector<LogRowModel>& shownLogRows() const { return shownLogRows_; }
    KitText* aboutTitle() const { return aboutTitle_; }
    QLabel* websiteLink() const { return website_; }

    // The user's actions.
    void sendMessage();
    void copyReport();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The placeholder spans the editor whatever its width, so the text is never cut to its first word.
    void layOutPlaceholder();
    QWidget* contactCard();
    QWidget* faqCard();
    QWidget* diagnosticsCard();
    QWidget* aboutCard();
    void refresh();
    void showLogRows();
    void showNote(std::optional<SupportSendNote> note);
    void applyTextColours();

    SettingsView& view_;
    SupportTabServices services_;
    SupportForm form_;
    SettingsSegmentedPicker* kinds_ = nullptr;
    QLineEdit* sender_ = nullptr;
    QPlainTextEdit* message_ = nullptr;
    KitText* placeholder_ = nullptr;
    TandrelSwitch* logs_ = nullptr;
    TandrelButton* send_ = nullptr;
    QWidget* note_ = nullptr; // the block that comes and goes
    QWidget* noteFill_ = nullptr;
    KitSymbol* noteSymbol_ = nullptr;
    KitText* noteText_ = nullptr;
    std::optional<SupportSendNote> shownNote_;
    bool copiedDiagnosticFeedback_ = false;
    TandrelButton* copy_ = nullptr;
    TandrelButton* save_ = nullptr;
    TandrelButton* clear_ = nullptr;
    QWidget* logView_ = nullptr;
    QVBoxLayout* logRows_ = nullptr;
    std::vector<LogRowModel> shownLogRows_;
    bool shownDark_ = false;
    QObject* watchedEnvironment_ = nullptr;
    KitText* aboutTitle_ = nullptr;
    QLabel* website_ = nullptr;
};

} // namespace tandrel
