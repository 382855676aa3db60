/*
 * Builds the support page of the settings window from four cards and keeps them in step with form_
 * and the diagnostic log. Edits go straight from the widgets into form_, while refresh() carries
 * the kind, the copy feedback and the log back into the widgets. Sending and copying go through
 * the report generator with the injected services, and their delayed follow-ups run on the main
 * queue behind a QPointer, because the tab may be gone by then. The cards must all be built before
 * the first refresh(), which uses their widgets without null checks.
 */
#include "ui/settings/SupportTab.h"

#include "coordinator/StereoCoordinator.h"
#include "diagnostics/DiagnosticReportGenerator.h"
#include "diagnostics/SupportContact.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/workspace/XdgUrlOpener.h"
#include "ui/desktop/QtAppActivator.h"
#include "ui/desktop/QtClipboard.h"
#include "ui/desktop/QtSaveDialog.h"
#include "ui/kit/ButtonSurface.h"
#include "ui/kit/IsolatedRowParts.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitScrollBarStyle.h"
#include "ui/kit/Motion.h"
#include "ui/kit/KitSymbol.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelButton.h"
#include "ui/kit/TandrelSettingsIconBadge.h"
#include "ui/kit/TandrelSwitch.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/settings/QtText.h"
#include "ui/settings/SettingsCard.h"
#include "ui/settings/SettingsRefresh.h"
#include "ui/settings/SettingsReveal.h"
#include "ui/settings/SettingsSegmentedPicker.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/TabLayout.h"

#include <QDate>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace tandrel {

namespace {

// Converts fractional seconds to whole nanoseconds for asyncAfter(), cutting off anything finer:
// 0.25 becomes 250,000,000 ns.
std::chrono::nanoseconds seconds(double value)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(value));
}

// A link in the scheme's link colour. Qt colours a rich-text anchor from the application's
// palette when it parses it (#0000ff, 1.3:1 on a dark card), so the colour is written into the
// anchor, again whenever the scheme changes it.
class LinkLabel final : public QLabel {
public:
    LinkLabel(QString url, QString shown, QWidget* parent) : QLabel(parent), url_(std::move(url)), shown_(std::move(shown))
    {
        // The format is fixed rather than detected from the text, and the first text is written
        // here so that the label has a size before it is ever painted.
        setTextFormat(Qt::RichText);
        colourLink();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // Checking at paint time picks up a scheme change without a connection. When the colour
        // did change, setText() asks for another paint, and that one finds the colour already
        // shown, so painting settles instead of looping.
        colourLink();
        QLabel::paintEvent(event);
    }

private:
    void colourLink()
    {
        const QColor link = UiEnvironment::paletteOf(this).link;
        // shownColour_ starts as an invalid QColor, which differs from a valid link colour, so the
        // constructor's call gets past this test and writes the text.
        if (link == shownColour_)
            return;
        shownColour_ = link;
        // The three values go in through one arg() call, which replaces all markers in a single
        // pass. Chained calls would read a "%20" inside the address as a marker. Escaping also
        // covers the double quote, which would otherwise end the href attribute early.
        setText(QStringLiteral("<a href=\"%1\" style=\"color: %2;\">%3</a>")
                    .arg(url_.toHtmlEscaped(), link.name(), shown_.toHtmlEscaped()));
    }

    QString url_;
    QString shown_;
    QColor shownColour_;
};

// The composer's input surface: a radius-8 fill (white 0.05 dark, black 0.03 light) with a 0.75
// inside border of the primary colour at 0.12 (dark) or 0.1 (light).
class ComposerField final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        beginKitPaint(painter, this);
        // Traits and palette are read on each paint, so the field needs no stored colours to
        // follow a scheme change.
        const bool dark = UiEnvironment::traitsOf(this).isDark;
        const QRectF bounds(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(dark ? withOpacity(Qt::white, 0.05) : withOpacity(Qt::black, 0.03));
        painter.drawRoundedRect(bounds, 8, 8);
        // The border comes after the fill so that it lies on top of it.
        strokeInside(painter, bounds, 8, 0.75, withOpacity(UiEnvironment::paletteOf(this).primary, dark ? 0.12 : 0.1));
    }
};

// Text fields draw no frame or background of their own, in the kit's text colour.
void plainText(QWidget* field, const QFont& font)
{
    field->setFont(font);
    field->setAttribute(Qt::WA_TranslucentBackground);
    // The style sheet names no text colour. That comes from the palette, which applyTextColours()
    // sets once the tab is shown.
    field->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
}

// Makes a row of an icon badge beside a title over a subtitle. The row has no parent yet, so
// whoever places it takes it over. `alignment` moves the badge only: centred for a short heading,
// at the top where the text beside it can grow tall. The texts get the stretch and so take the
// remaining width.
QWidget* titledRow(const QString& symbol, const QString& title, qreal titleSize, const QString& subtitle, int spacing,
                   Qt::Alignment alignment)
{
    auto* row = new QWidget;
    auto* layout = plainRow(row, 12);
    layout->addWidget(new TandrelSettingsIconBadge(symbol, std::nullopt, false, row), 0, alignment);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(spacing);
    texts->addWidget(new KitText(title, kitFont(titleSize, QFont::DemiBold), KitText::Role::primary, false, row));
    texts->addWidget(new KitText(subtitle, kitFont(11.5), KitText::Role::secondary, true, row));
    layout->addLayout(texts, 1);
    return row;
}

} // namespace

SupportTabServices SupportTabServices::forRunningProgram(QWidget* window)
{
    SupportTabServices services;
    services.reports = std::make_shared<DiagnosticReportGenerator>(std::make_shared<SystemDiagnosticHostInfo>());
    services.clipboard = std::make_shared<QtClipboard>();
    services.saveDialog = std::make_shared<QtSaveDialog>(window);
    // The save dialog and the activator get the same window, so both act for the window that holds
    // the tab.
    services.activator = std::make_shared<QtAppActivator>(window);
    services.urlOpener = std::make_shared<XdgUrlOpener>();
    const SupportContact& contact = supportContact();
    services.company = contact.company;
    services.supportAddress = contact.email;
    services.website = contact.website;
    services.version = TANDREL_VERSION;
    return services;
}

SupportTab::SupportTab(SettingsView& view, SupportTabServices services, QWidget* parent)
    : QWidget(parent), view_(view), services_(std::move(services))
{
    // The remembered address must be loaded before contactCard() runs, which seeds the sender
    // field from it. refresh() does not write that field, so a later load would not show. Without
    // a defaults store the address starts empty.
    if (const auto& defaults = view_.services().defaults)
        form_.senderEmail = defaults->stringForKey(SupportForm::kSenderEmailKey).value_or("");

    auto* container = SettingsTabScrollContainer::fill(this);
    container->addBlock(contactCard());
    container->addBlock(faqCard());
    container->addBlock(diagnosticsCard());
    container->addBlock(aboutCard());

    // A log change only schedules a refresh; the callback added below does the work.
    view_.refresh().watch(DiagnosticLogger::shared().entries().subscribe([this](const auto&) { view_.refresh().schedule(); }));
    view_.refresh().add(this, [this] { refresh(); });
    // Several widgets are built with empty texts (the Send and Copy titles, the placeholder), and
    // this direct call fills them before the tab is first seen.
    refresh();
}

// Builds the composer from top to bottom: heading, kind picker, sender, message, logs switch with
// Send, and the note. Each input's handler writes its own part of form_, so sendMessage() can read
// the form without asking the widgets.
QWidget* SupportTab::contactCard()
{
    auto* card = new SettingsSectionCard(QStringLiteral("Contact"));
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    stack->addWidget(titledRow(QStringLiteral("envelope.badge.shield.half.filled.fill"), QStringLiteral("Contact Support"),
                               13.5, QStringLiteral("Send a bug report or feature request with optional diagnostic logs."),
                               2, Qt::AlignVCenter));

    QStringList kindTitles;
    for (SupportRequestKind kind : kAllSupportRequestKinds)
        kindTitles << qText(rawValue(kind));
    // The titles were added in the order of kAllSupportRequestKinds, so the picker's index is also
    // the index into that list. refresh() relies on the same order for the way back.
    kinds_ = new SettingsSegmentedPicker(kindTitles, [this](int index) { setKind(kAllSupportRequestKinds[index]); },
                                         content);
    stack->addWidget(kinds_);

    auto* senderField = new ComposerField(content);
    auto* senderRow = plainRow(senderField, 8);
    senderRow->setContentsMargins(10, 8, 10, 8);
    senderRow->addWidget(new KitSymbol(QStringLiteral("at"), 12, SymbolIcon::Weight::medium, KitSymbol::Role::secondary,
                                       senderField));
    sender_ = new QLineEdit(qText(form_.senderEmail), senderField);
    sender_->setPlaceholderText(QStringLiteral("Your email (optional)"));
    plainText(sender_, kitFont(12.5));
    // textEdited fires for the user's typing but not for setText(), so filling the field from code
    // stores nothing. Each edit is saved at once, and clearing the field saves an empty string.
    connect(sender_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        // Stored as typed; Send trims it.
        form_.senderEmail = typed.toStdString();
        if (const auto& defaults = view_.services().defaults)
            defaults->set(SupportForm::kSenderEmailKey, form_.senderEmail);
    });
    senderRow->addWidget(sender_, 1);
    stack->addWidget(senderField);

    auto* editorField = new ComposerField(content);
    editorField->setMinimumHeight(120);
    editorField->setMaximumHeight(168);
    auto* editorLayout = new QVBoxLayout(editorField);
    editorLayout->setContentsMargins(7, 6, 7, 6);
    message_ = new QPlainTextEdit(editorField);
    KitScrollBarStyle::applyTo(message_->verticalScrollBar());
    plainText(message_, kitFont(12.5));
    message_->viewport()->setAutoFillBackground(false);
    editorLayout->addWidget(message_);
    placeholder_ = new KitText({}, kitFont(12.5), KitText::Role::secondary, true, editorField);
    // The placeholder lies over the editor, so it has to let clicks through for the editor to take
    // focus.
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The placeholder is outside the layout and is positioned by hand. The 12 on the left is half
    // of the 24 that layOutPlaceholder() takes off the width, which leaves the same gap on the
    // right.
    placeholder_->move(12, 10);
    // The filter watches the field around the editor, since that is the placeholder's parent and
    // sets its width.
    editorField->installEventFilter(this);
    // Only the stored text and the placeholder's visibility change here; a full refresh() per
    // keystroke is not needed. The text is not trimmed, so a single space already hides the
    // placeholder.
    connect(message_, &QPlainTextEdit::textChanged, this, [this] {
        form_.notes = message_->toPlainText().toStdString();
        placeholder_->setVisible(form_.notes.empty());
    });
    stack->addWidget(editorField);

    auto* actions = new QWidget(content);
    auto* actionRow = plainRow(actions, 12);
    logs_ = new TandrelSwitch(actions);
    logs_->setChecked(form_.includeLogs);
    // toggled also fires when the switch is set from code, so the form follows both the user and a
    // later setChecked().
    connect(logs_, &QAbstractButton::toggled, this, [this](bool on) { form_.includeLogs = on; });
    actionRow->addWidget(logs_);
    actionRow->addWidget(new KitText(QStringLiteral("Include diagnostic logs"), kitFont(12, QFont::Medium),
                                     KitText::Role::primary, false, actions));
    actionRow->addStretch(1);
    actionRow->addSpacing(8);
    TandrelButton::Options sendOptions;
    sendOptions.icon = QStringLiteral("paperplane.fill");
    sendOptions.variant = TandrelButtonVariant::accent;
    send_ = new TandrelButton({}, sendOptions, [this] { sendMessage(); }, actions);
    actionRow->addWidget(send_);
    stack->addWidget(actions);

    // The capsule slides within a block of its own, which lays it out at its full size.
    note_ = new QWidget(content);
    // The tint is worked out from shownNote_ when the fill draws itself, not stored, which is why
    // showNote() ends by asking for a repaint.
    noteFill_ = new KitRoundedFill(13, [this](const UiTraits& traits, const KitPalette& palette) {
        const QColor tint = shownNote_ == SupportSendNote::notOpened ? palette.orange : palette.green;
        return withOpacity(tint, traits.isDark ? 0.16 : 0.1);
    }, note_);
    auto* noteBlock = plainRow(note_, 0);
    noteBlock->addWidget(noteFill_);
    noteBlock->addStretch(1);
    auto* noteRow = plainRow(noteFill_, 6);
    noteRow->setContentsMargins(10, 6, 10, 6);
    noteSymbol_ = new KitSymbol(QStringLiteral("checkmark.circle.fill"), 11.5, SymbolIcon::Weight::medium,
                                KitSymbol::Role::green, noteFill_);
    noteRow->addWidget(noteSymbol_);
    noteText_ = new KitText({}, kitFont(11.5, QFont::Medium), KitText::Role::green, false, noteFill_);
    noteRow->addWidget(noteText_);
    // The fixed policy holds the capsule to its content's size, and the stretch beside it takes
    // the rest of the line.
    noteFill_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The note starts hidden, with the same curve and transition that showNote() uses later.
    revealBlock(note_, false, MotionCurve::spring(0.25, 0.85), RevealTransition::opacityMoveFromTop);
    stack->addWidget(note_);

    card->add(settingsCardRow(content));
    return card;
}

QWidget* SupportTab::faqCard()
{
    auto* card = new SettingsSectionCard(QStringLiteral("FAQ"));
    bool first = true;
    for (const SupportFAQItem& item : kSupportFAQ) {
        // A divider goes before each item but the first, so three items get two dividers and an
        // empty list gets none.
        if (!first)
            card->add(settingsCardDivider());
        first = false;
        card->add(settingsCardRow(
            titledRow(qText(item.symbol), qText(item.question), 13, qText(item.answer), 3, Qt::AlignTop)));
    }
    return card;
}

QWidget* SupportTab::diagnosticsCard()
{
    auto* card = new SettingsSectionCard(QStringLiteral("Diagnostics"));
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    auto* buttons = new QWidget(content);
    auto* buttonRow = plainRow(buttons, 10);
    // Title, icon and variant are left empty because refresh() sets all three from
    // copiedDiagnosticFeedback_.
    copy_ = new TandrelButton({}, {}, [this] { copyReport(); }, buttons);
    buttonRow->addWidget(copy_);
    TandrelButton::Options saveOptions;
    saveOptions.icon = QStringLiteral("square.and.arrow.up");
    save_ = new TandrelButton(QStringLiteral("Save…"), saveOptions, [this] {
        // Exporting needs all three services; if one is missing the button does nothing.
        if (services_.reports && services_.saveDialog && services_.activator)
            services_.reports->exportReportToFile(view_.coordinator(), *services_.saveDialog, *services_.activator);
    }, buttons);
    buttonRow->addWidget(save_);
    buttonRow->addStretch(1);
    TandrelButton::Options clearOptions;
    clearOptions.icon = QStringLiteral("trash");
    clearOptions.size = TandrelControlSize::small;
    clearOptions.variant = TandrelButtonVariant::subtle;
    // No confirmation: the list empties on the main queue.
    clear_ = new TandrelButton(QStringLiteral("Clear"), clearOptions, [] { DiagnosticLogger::shared().clear(); }, buttons);
    buttonRow->addWidget(clear_);
    stack->addWidget(buttons);

    auto* frame = new KitRoundedFill(8, [](const UiTraits& traits, const KitPalette&) {
        return withOpacity(Qt::black, traits.isDark ? 0.25 : 0.05);
    }, content);
    frame->setFixedHeight(140);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(frame);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list takes the viewport's width, which gives the word-wrapped log lines a width to wrap
    // at.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    // The kit's bar over the frame's fill (a style sheet here made Qt draw a white one).
    KitScrollBarStyle::applyTo(scroll->verticalScrollBar());
    auto* list = new QWidget;
    logRows_ = new QVBoxLayout(list);
    logRows_->setContentsMargins(8, 8, 8, 8);
    logRows_->setSpacing(3);
    // This stretch stays the last item for good. It pushes the lines to the top, and showLogRows()
    // counts on it: a count of 1 means that no lines are shown.
    logRows_->addStretch(1);
    scroll->setWidget(list);
    // This must follow setWidget(), which turns the background fill on.
    list->setAutoFillBackground(false); // the frame's fill shows through
    frameLayout->addWidget(scroll);
    logView_ = frame;
    stack->addWidget(frame);
    card->add(settingsCardRow(content));
    return card;
}

QWidget* SupportTab::aboutCard()
{
    auto* card = new SettingsSectionCard(QStringLiteral("About"));
    auto* row = new QWidget;
    auto* layout = plainRow(row, 12);
    layout->addWidget(new TandrelSettingsIconBadge(QStringLiteral("info.circle.fill"), std::nullopt, false, row));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // The qualifier is needed because the member aboutTitle() hides the free function of that
    // name.
    aboutTitle_ = new KitText(qText(tandrel::aboutTitle(services_.version)), kitFont(13, QFont::DemiBold),
                              KitText::Role::primary, false, row);
    texts->addWidget(aboutTitle_);
    // The year is read once, when the card is built, and does not change while the tab lives.
    texts->addWidget(new KitText(qText(aboutDetail(QDate::currentDate().year(), services_.company,
                                                                     services_.supportAddress)),
                                 kitFont(11.5), KitText::Role::secondary, false, row));
    layout->addLayout(texts, 1);
    const QUrl site(qText(services_.website), QUrl::StrictMode);
    // A bare domain without a scheme parses as a path and has no host, so it gets no link.
    // website_ then stays null, and callers of websiteLink() have to allow for that.
    if (site.isValid() && !site.host().isEmpty()) {
        website_ = new LinkLabel(site.toString(), site.host(), row);
        website_->setFont(kitFont(11.5, QFont::Medium));
        website_->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        // QLabel does not open links by itself unless told to, so a click arrives here and goes
        // through the injected opener. The result is ignored.
        connect(website_, &QLabel::linkActivated, this, [this](const QString& url) {
            if (services_.urlOpener)
                services_.urlOpener->open(url.toStdString(), [](bool) {});
        });
        layout->addWidget(website_);
    }
    card->add(settingsCardRow(row));
    return card;
}

// The kind is stored first because refresh() reads it from the form. The message and the sender
// are kept when the kind changes.
void SupportTab::setKind(SupportRequestKind kind)
{
    form_.kind = kind;
    refresh();
}

void SupportTab::sendMessage()
{
    // Without one of these services nothing is sent and no note appears.
    if (!services_.reports || !services_.clipboard || !services_.urlOpener)
        return;
    services_.reports->openSupportEmailClient(
        view_.coordinator(), form_.emailRequest(), *services_.clipboard, *services_.urlOpener,
        [tab = QPointer<SupportTab>(this)](bool opened) {
            if (!tab)
                return;
            tab->showNote(opened ? SupportSendNote::opened : SupportSendNote::notOpened);
            // A second send schedules a second reset: the first to fire hides the note.
            mainQueue().asyncAfter(seconds(kSupportSendNoteSeconds), [tab] {
                if (tab)
                    tab->showNote(std::nullopt);
            });
        });
}

void SupportTab::copyReport()
{
    if (services_.reports && services_.clipboard)
        services_.reports->copyReportToClipboard(view_.coordinator(), *services_.clipboard);
    // The flag only records the state; refresh() turns it into the button's title, icon and
    // variant, here and again when the delay ends.
    copiedDiagnosticFeedback_ = true;
    refresh();
    mainQueue().asyncAfter(seconds(kCopiedReportSeconds), [tab = QPointer<SupportTab>(this)] {
        if (!tab)
            return;
        tab->copiedDiagnosticFeedback_ = false;
        tab->refresh();
    });
}

void SupportTab::showNote(std::optional<SupportSendNote> note)
{
    shownNote_ = note;
    revealBlock(note_, note.has_value(), MotionCurve::spring(0.25, 0.85), RevealTransition::opacityMoveFromTop);
    // When the note is being hidden, its text and symbol are left alone so that they stay readable
    // while the block moves out.
    if (!note)
        return;
    const bool opened = *note == SupportSendNote::opened;
    noteText_->setText(qText(supportSendNoteText(*note)));
    noteText_->setRole(opened ? KitText::Role::green : KitText::Role::orange);
    noteSymbol_->setSystemName(opened ? QStringLiteral("checkmark.circle.fill")
                                      : QStringLiteral("exclamationmark.triangle.fill"));
    noteSymbol_->setRole(opened ? KitSymbol::Role::green : KitSymbol::Role::orange);
    noteFill_->update();
}

void SupportTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The log's colours are written into its rows: a scheme switch rewrites them.
    auto* environment = UiEnvironment::of(this);
    // A widget is shown many times, and the comparison keeps each new show from adding another
    // connection to the same environment. The lookup waits until now because the tab may not yet
    // sit in its window when it is constructed.
    if (environment && environment != watchedEnvironment_) {
        watchedEnvironment_ = environment;
        connect(environment, &UiEnvironment::changed, this, [this] {
            showLogRows();
            applyTextColours();
        });
    }
    applyTextColours();
}

void SupportTab::applyTextColours()
{
    const KitPalette palette = UiEnvironment::paletteOf(this);
    for (QWidget* field : {static_cast<QWidget*>(sender_), static_cast<QWidget*>(message_)}) {
        // Starting from the field's own palette keeps its other roles. The placeholder role
        // matters to the sender field; the message editor's placeholder is the separate KitText.
        QPalette colours = field->palette();
        colours.setColor(QPalette::Text, palette.primary);
        colours.setColor(QPalette::PlaceholderText, withOpacity(palette.secondary, 0.7));
        field->setPalette(colours);
    }
}

void SupportTab::layOutPlaceholder()
{
    // A field 400 wide gives a placeholder 376 wide, and one narrower than 24 gives 0 instead of a
    // negative width. The height depends on the text as well as the width, so this has to run
    // after either changes.
    const int width = std::max(0, placeholder_->parentWidget()->width() - 24);
    placeholder_->resize(width, placeholder_->heightForWidth(width));
}

bool SupportTab::eventFilter(QObject* watched, QEvent* event)
{
    if (placeholder_ && watched == placeholder_->parentWidget() && event->type() == QEvent::Resize)
        layOutPlaceholder();
    // The resize is only observed, not consumed: passing it on lets the field handle it as usual.
    return QWidget::eventFilter(watched, event);
}

// Writes the state into the widgets and can be called at any time after construction. The sender
// and message fields are left out, so a refresh in the middle of typing moves no cursor.
void SupportTab::refresh()
{
    // A new kind slides the choice, and the Send title follows, on the kind's spring.
    const auto kind = std::ranges::find(kAllSupportRequestKinds, form_.kind);
    // The iterator's distance from the start is the picker's index, so the third kind gives 2.
    // Each kind must be in kAllSupportRequestKinds, or the index would be one past the last
    // segment.
    kinds_->setCurrentIndex(int(kind - std::ranges::begin(kAllSupportRequestKinds)), MotionCurve::spring(0.22, 0.85));
    placeholder_->setText(qText(supportMessagePlaceholder(form_.kind)), MotionCurve::spring(0.22, 0.85));
    // This comes after setText() because the new text may need a different height.
    layOutPlaceholder();
    placeholder_->setVisible(form_.notes.empty());
    send_->setTitle(qText(supportSendButtonTitle(form_.kind)));
    copy_->setTitle(copiedDiagnosticFeedback_ ? QStringLiteral("Copied") : QStringLiteral("Copy Report"));
    copy_->setIcon(copiedDiagnosticFeedback_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("doc.on.clipboard"));
    copy_->setVariant(copiedDiagnosticFeedback_ ? TandrelButtonVariant::success : TandrelButtonVariant::secondary);
    showLogRows();
}

void SupportTab::showLogRows()
{
    const std::vector<LogRowModel> rows = logRows(DiagnosticLogger::shared().entries().get());
    const bool dark = UiEnvironment::traitsOf(this).isDark;
    // refresh() also runs for changes that have nothing to do with the log. Skipping equal rows
    // keeps the existing labels, and with them any text the user has selected. The scheme is
    // compared too, since the colours are part of each label's text.
    if (rows == shownLogRows_ && dark == shownDark_ && logRows_->count() > 1)
        return;
    shownLogRows_ = rows;
    shownDark_ = dark;
    // Removes everything in front of the stretch: three lines and the stretch count 4, so three
    // are taken. takeAt() hands over the item without deleting its widget, so both are deleted
    // here.
    while (logRows_->count() > 1) {
        QLayoutItem* item = logRows_->takeAt(0);
        delete item->widget();
        delete item;
    }
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const QFont font = kitFont(10.5);
    for (const LogRowModel& row : rows) {
        const QColor category = row.isError ? palette.red : palette.live;
        const QColor message = row.isError ? palette.red : palette.primary;
        // Log text is escaped and filled in with one arg() call, so a message holding "<b>" or
        // "%3" appears exactly as logged.
        auto* line = new QLabel(QStringLiteral("<span style=\"color:%1\">%2</span>&nbsp;&nbsp;"
                                               "<b style=\"color:%3\">%4</b>&nbsp;&nbsp;<span style=\"color:%5\">%6</span>")
                                    .arg(palette.secondary.name(), qText(row.time).toHtmlEscaped(),
                                         category.name(), qText(row.category).toHtmlEscaped(),
                                         message.name(), qText(row.message).toHtmlEscaped()));
        line->setTextFormat(Qt::RichText);
        line->setFont(font);
        line->setWordWrap(true);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->setProperty("entryID", qText(row.id));
        // Inserting just before the stretch keeps the order of `rows`: the first line goes to
        // index 0, the second to index 1.
        logRows_->insertWidget(logRows_->count() - 1, line);
    }
}

} // namespace tandrel
