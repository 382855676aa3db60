/*
 * Fills the automation settings tab with an explanation card and a card of command URLs that can
 * be copied. The constructor makes one row per command, and urlCommandRow collects the copy
 * buttons in copyButtons_. A click runs copy, which fills the clipboard, records the URL in
 * copiedURLCommand_ and queues a task that ends the confirmation. showCopiedState redraws the
 * buttons from that one field, so it has to run after each change to it.
 */
#include "ui/settings/AutomationTab.h"

#include "platform/dispatch/MainQueue.h"
#include "ui/kit/DesktopWords.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelBorderlessIconButton.h"
#include "ui/kit/TandrelSettingsIconBadge.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/settings/QtText.h"
#include "ui/settings/SettingsCard.h"
#include "ui/settings/TabLayout.h"
#include "ui/settings/model/AutomationTabModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <chrono>

namespace tandrel {

namespace {

// These are handed to the buttons as functions, not as colours, so the tint is taken from
// whichever palette is passed in.
QColor greenTint(const KitPalette& palette) { return palette.green; }
QColor secondaryTint(const KitPalette& palette) { return palette.secondary; }

// Rich text whose <code> spans show in the fixed-pitch font, in a colour of the kit's palette
// picked when painting, so that it follows the window's scheme.
class RichLabel final : public QLabel {
public:
    RichLabel(std::string_view markdown, const QFont& font, bool secondary, QWidget* parent)
        : QLabel(qText(richTextWithCodeSpans(desktopWords(markdown))), parent), secondary_(secondary)
    {
        // Set outright because a QLabel otherwise guesses from the text whether it is rich.
        setTextFormat(Qt::RichText);
        setFont(font);
        setWordWrap(true);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const KitPalette kit = UiEnvironment::paletteOf(this);
        const QColor color = secondary_ ? kit.secondary : kit.primary;
        // The palette is replaced only when the colour differs, since a palette change itself asks
        // for another paint. It is done before the base class paints, so this very paint already
        // uses the new colour.
        if (palette().color(QPalette::WindowText) != color) {
            QPalette colors = palette();
            colors.setColor(QPalette::WindowText, color);
            setPalette(colors);
        }
        QLabel::paintEvent(event);
    }

private:
    bool secondary_;
};

} // namespace

AutomationTab::AutomationTab(SettingsView&, QWidget* parent) : QWidget(parent)
{
    auto* container = SettingsTabScrollContainer::fill(this);

    auto* scheme = new SettingsSectionCard(QStringLiteral("URL Scheme"));
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(12);
    headerRow->addWidget(new TandrelSettingsIconBadge(QStringLiteral("bolt.horizontal.fill"), std::nullopt, false, header),
                         0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    schemeTitle_ = new RichLabel(kURLSchemeTitle, kitFont(13, QFont::DemiBold), false, header);
    schemeDescription_ = new RichLabel(kURLSchemeDescription, kitFont(11.5), true, header);
    texts->addWidget(schemeTitle_);
    texts->addWidget(schemeDescription_);
    // The stretch gives the texts the width left beside the badge, which is what their word wrap
    // works with.
    headerRow->addLayout(texts, 1);
    scheme->add(settingsCardRow(header));
    container->addBlock(scheme);

    auto* commands = new SettingsSectionCard(QStringLiteral("Commands"));
    bool first = true;
    for (const AutomationCommandRow& command : kURLCommands) {
        // The divider goes before each row except the first, so the card neither starts nor ends
        // with one.
        if (!first)
            commands->add(settingsCardDivider());
        first = false;
        commands->add(settingsCardRow(urlCommandRow(command.title, command.url)));
    }
    container->addBlock(commands);
    // Must follow the loop, as it walks copyButtons_: this first call gives the buttons their
    // tint, accessible name and tooltip.
    showCopiedState();
}

QWidget* AutomationTab::urlCommandRow(std::string_view title, std::string_view url)
{
    auto* row = new QWidget;
    row->setMinimumHeight(36);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new KitText(qText(title), kitFont(12.5, QFont::Medium), KitText::Role::primary, false, row));
    // The kit's accent, read when painting: it follows a change of scheme.
    auto* urlText = new KitText(qText(url), kitFont(11.5, QFont::DemiBold), KitText::Role::accent, false, row);
    texts->addWidget(urlText);
    layout->addLayout(texts);
    layout->addStretch(1);

    TandrelBorderlessIconButton::Options options;
    options.controlSize = PlatformControlSize::large;
    options.iconSize = 15.5;
    options.hitTargetSize = 40;
    // The closure keeps its own string, because the view passed in need not outlive this call.
    auto* button = new TandrelBorderlessIconButton(QStringLiteral("doc.on.doc"), options,
                                                   [this, url = std::string(url)] { copy(url); }, row);
    // Holds the URL as listed, not as shown, because showCopiedState compares it with
    // copiedURLCommand_, which copy also sets from the listed form. Storing the shown text in just
    // one of them could stop the check mark from appearing.
    button->setProperty("url", qText(url));
    button->setProperty("title", qText(title));
    copyButtons_.push_back(button);
    layout->addWidget(button);
    return row;
}

void AutomationTab::copy(const std::string& url)
{
    // What the row shows is what is copied: the example in this system's words.
    QGuiApplication::clipboard()->setText(shownText(url));
    copiedURLCommand_ = url;
    showCopiedState();
    // A count of seconds with a fraction does not convert to whole nanoseconds by itself, hence
    // the cast: 1.8 s becomes about 1,800,000,000 ns.
    const auto delay = std::chrono::duration<double>(kURLCopyConfirmationSeconds);
    // The tab may be destroyed before the delay ends. QPointer then turns null and the task does
    // nothing.
    mainQueue().asyncAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(delay),
                           [tab = QPointer<AutomationTab>(this), url] {
                               if (!tab)
                                   return;
                               // Passes both the URL marked now and the one this task was started
                               // for, so the end of an earlier copy can be told apart from a later
                               // copy of another URL.
                               tab->copiedURLCommand_ = copiedURLAfterExpiry(tab->copiedURLCommand_, url);
                               tab->showCopiedState();
                           });
}

void AutomationTab::showCopiedState()
{
    for (auto* button : copyButtons_) {
        // The optional is tested before it is read; when it is empty, the buttons all return to
        // their copy look.
        const bool copied = copiedURLCommand_ && button->property("url").toString().toStdString() == *copiedURLCommand_;
        const QString title = button->property("title").toString();
        button->setSystemName(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
        button->setPaletteTint(copied ? greenTint : secondaryTint);
        button->setAccessibleName((copied ? QStringLiteral("Copied ") : QStringLiteral("Copy ")) + title);
        button->setToolTip(copied ? QStringLiteral("Copied") : QStringLiteral("Copy URL"));
    }
}

} // namespace tandrel
