/*
 * Builds the settings sidebar and keeps two marks on its rows: the chosen tab and the row the
 * keyboard is on. Rows are created once from the catalogue; a search only hides and shows them.
 * Clicks and the list's keys both end in onSelect_, and the chosen mark moves when the owner calls
 * setSelectedTab(). The rows take no focus themselves: the list has it, and its events come
 * through eventFilter() to handleListKey() and moveKeyboard(), which is where the keyboard's mark
 * is set.
 */
#include "ui/settings/SettingsSidebar.h"

#include "ui/kit/KitFocusRing.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitLineEdit.h"
#include "ui/kit/KitPalette.h"
#include "ui/kit/KitScrollBarStyle.h"
#include "ui/kit/KitText.h"
#include "ui/kit/SymbolIcon.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/settings/QtText.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tandrel {

SettingsSidebarRow::SettingsSidebarRow(SettingsTab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab)
{
    setObjectName(qText(settingsTabTitle(tab)));
    setText(objectName());
    setFont(kitFont(13));
    setMinimumHeight(kMinimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

QString SettingsSidebarRow::symbolName() const
{
    return qText(settingsTabIconName(tab_));
}

void SettingsSidebarRow::setSelectedTab(bool selected)
{
    if (selected_ == selected)
        return;
    selected_ = selected;
    update();
}

void SettingsSidebarRow::setKeyboardCurrent(bool current)
{
    if (keyboardCurrent_ == current)
        return;
    keyboardCurrent_ = current;
    update();
}

QSize SettingsSidebarRow::sizeHint() const
{
    // The ideal width less the sidebar's margins of 10 on either side: 230 - 20 = 210.
    return {SettingsSidebar::kIdealWidth - 20, kMinimumHeight};
}

void SettingsSidebarRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    const auto palette = UiEnvironment::paletteOf(this);
    // One pixel off the top and bottom keeps the fills of neighbouring rows 2 apart, as the rows
    // are laid out without spacing.
    const QRectF area = QRectF(rect()).adjusted(0, 1, 0, -1);
    if (selected_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.accent);
        painter.drawRoundedRect(area, 6, 6);
    }
    const QColor ink = selected_ ? QColor(Qt::white) : palette.primary;
    const QColor glyph = selected_ ? QColor(Qt::white) : palette.accent;
    SymbolIcon::paint(painter, symbolName(), QRectF(10, area.center().y() - 9, 18, 18), 15,
                      SymbolIcon::Weight::medium, glyph);
    // On a chosen row an accent ring would vanish into the accent fill, so the ring takes the
    // primary colour there.
    if (keyboardCurrent_) {
        painter.setPen(QPen(selected_ ? withOpacity(palette.primary, 0.85) : palette.accent, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), 5, 5);
    }
    painter.setPen(ink);
    painter.setFont(font());
    // The symbol ends at 10 + 18 = 28, so the title starts 8 after it. A width of 40 less than the
    // row's leaves 4 free at the right, and a longer title is cut with an ellipsis.
    painter.drawText(QRectF(36, area.top(), area.width() - 40, area.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, int(area.width() - 40)));
}

SettingsSidebar::SettingsSidebar(std::function<void(SettingsTab)> onSelect,
                                 std::function<void(const QString&)> onSearch, QWidget* parent)
    : QWidget(parent), onSelect_(std::move(onSelect)), search_(new KitLineEdit(this)), list_(new QWidget),
      scroll_(new QScrollArea(this))
{
    setObjectName(QStringLiteral("SettingsSidebar"));
    setMinimumWidth(kMinimumWidth);
    setMaximumWidth(kMaximumWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 12, 10, 10); // the rows run to 10 from either edge
    layout->setSpacing(10);

    search_->setObjectName(QStringLiteral("SettingsSearchField"));
    search_->setPlaceholderText(QStringLiteral("Search"));
    search_->setClearButtonEnabled(true);
    search_->setFont(kitFont(13));
    search_->setMinimumHeight(28);
    // textChanged also fires when the clear button empties the field or code sets the text, so the
    // search follows those too.
    connect(search_, &QLineEdit::textChanged, this, [onSearch = std::move(onSearch)](const QString& text) {
        if (onSearch)
            onSearch(text);
    });
    layout->addWidget(search_);

    // The list has no parent until setWidget() below hands it to the scroll area, which then owns
    // it.
    auto* list = list_;
    list->setObjectName(QStringLiteral("SettingsSidebarList"));
    list->setFocusPolicy(Qt::StrongFocus);
    list->setProperty(KitFocusRing::kOwnsFocusRing, true); // the current row shows the focus
    list->installEventFilter(this);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const auto& section : settingsSidebarSections()) {
        const auto title = qText(section.title);
        auto* header = new KitText(title, kitFont(11, QFont::DemiBold), KitText::Role::secondary, false, list);
        header->setObjectName(QStringLiteral("SettingsSidebarHeader"));
        header->setContentsMargins(10, 0, 0, 0);
        header->setMinimumHeight(26);
        rows->addWidget(header);
        // The title is kept beside its header because showSections() matches sections by title.
        headers_.emplace_back(title, header);
        for (auto tab : section.tabs) {
            auto* row = new SettingsSidebarRow(tab, list);
            connect(row, &QAbstractButton::clicked, this, [this, tab] {
                if (onSelect_)
                    onSelect_(tab);
            });
            rows->addWidget(row);
            // Two views of the same rows: rows_ finds a row by its tab, order_ keeps the order on
            // screen. The map sorts by tab value, which need not be that order, so keyboard steps
            // go through order_. Each tab must stand in one section only, or the later row would
            // replace the earlier one in the map.
            rows_[tab] = row;
            order_.push_back(row);
        }
    }
    // Takes up the spare height, so that the rows stay together at the top when a search leaves
    // few.
    rows->addStretch(1);
    auto* scroll = scroll_;
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    KitScrollBarStyle::applyTo(scroll->verticalScrollBar());
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(list);
    list->setAutoFillBackground(false); // setWidget turned it on
    layout->addWidget(scroll, 1);
    setTabOrder(search_, list_);
}

// Only visibility changes: the order of `sections` has no effect, and a section or tab without a
// widget here is ignored. The chosen tab stays chosen even while its row is hidden.
void SettingsSidebar::showSections(const std::vector<SettingsSidebarSection>& sections)
{
    for (auto& [title, header] : headers_) {
        const auto shown = std::find_if(sections.begin(), sections.end(), [&](const SettingsSidebarSection& s) {
            return qText(s.title) == title;
        });
        header->setVisible(shown != sections.end());
    }
    for (auto& [tab, row] : rows_) {
        bool listed = false;
        for (const auto& section : sections)
            listed = listed || std::find(section.tabs.begin(), section.tabs.end(), tab) != section.tabs.end();
        row->setVisible(listed);
    }
    // The keyboard must not stay on a hidden row: it goes to the first row shown, or nowhere if
    // the search finds nothing. This runs after the loop above, since it reads the new visibility.
    if (keyboardTab_ && rows_.at(*keyboardTab_)->isHidden()) {
        const auto shown = shownRows();
        moveKeyboard(shown.empty() ? std::nullopt : std::optional(shown.front()->tab()));
    }
}

// The tab must have a row, since at() throws for one that does not. If a search hides that row,
// the choice is still recorded and the keyboard stays where it was.
void SettingsSidebar::setSelectedTab(SettingsTab tab)
{
    selectedTab_ = tab;
    for (auto& [each, row] : rows_)
        row->setSelectedTab(each == tab);
    // The keyboard's row follows the choice, by click or by a request: two rows never look chosen.
    if (!rows_.at(tab)->isHidden())
        moveKeyboard(tab);
}

std::vector<SettingsSidebarRow*> SettingsSidebar::shownRows() const
{
    std::vector<SettingsSidebarRow*> shown;
    for (auto* row : order_) {
        // isHidden() tells whether the row itself was hidden. isVisible() would also be false
        // while the window is not shown yet, and would leave every row out.
        if (!row->isHidden())
            shown.push_back(row);
    }
    return shown;
}

// Remembers the row even without focus, but marks it only while the list has focus. Calling it
// again with the same tab therefore brings the marks up to date after a focus change.
void SettingsSidebar::moveKeyboard(std::optional<SettingsTab> tab)
{
    keyboardTab_ = tab;
    const bool focused = list_->hasFocus();
    for (auto& [each, row] : rows_)
        row->setKeyboardCurrent(focused && tab == each);
    if (tab)
        scroll_->ensureWidgetVisible(rows_.at(*tab), 0, 0);
}

// Returns whether the key was used. Movement stops at either end without wrapping: with rows A, B
// and C shown, Down on B goes to C and Down on C stays there. With no current row among those
// shown, Up and Down both start at the first. With no rows at all no key is used.
bool SettingsSidebar::handleListKey(int key)
{
    const auto shown = shownRows();
    if (shown.empty())
        return false;
    auto at = std::find_if(shown.begin(), shown.end(), [&](auto* row) { return keyboardTab_ == row->tab(); });
    switch (key) {
    case Qt::Key_Up:
        moveKeyboard((at == shown.end() || at == shown.begin() ? shown.front() : *std::prev(at))->tab());
        return true;
    case Qt::Key_Down:
        moveKeyboard((at == shown.end() ? shown.front() : std::next(at) == shown.end() ? *at : *std::next(at))->tab());
        return true;
    case Qt::Key_Home:
        moveKeyboard(shown.front()->tab());
        return true;
    case Qt::Key_End:
        moveKeyboard(shown.back()->tab());
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Only reports the row; the key counts as used even when there is nothing to choose.
        if (at != shown.end() && onSelect_)
            onSelect_((*at)->tab());
        return true;
    default:
        return false;
    }
}

bool SettingsSidebar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_) {
        switch (event->type()) {
        case QEvent::FocusIn: {
            // The keyboard starts on the tab shown, or on the first row listed.
            const auto shown = shownRows();
            const bool selectedShown = selectedTab_ && !rows_.at(*selectedTab_)->isHidden();
            moveKeyboard(selectedShown ? selectedTab_
                                       : shown.empty() ? std::nullopt : std::optional(shown.front()->tab()));
            break;
        }
        case QEvent::FocusOut:
            // The list has already lost focus here, so passing the same tab takes the ring off
            // while keeping the place.
            moveKeyboard(keyboardTab_);
            break;
        case QEvent::KeyPress:
            // A used key stops here; any other goes on to the list's own handling.
            if (handleListKey(static_cast<QKeyEvent*>(event)->key()))
                return true;
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QStringList SettingsSidebar::visibleSectionTitles() const
{
    QStringList titles;
    for (const auto& [title, header] : headers_) {
        if (!header->isHidden())
            titles << title;
    }
    return titles;
}

void SettingsSidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const auto traits = UiEnvironment::traitsOf(this);
    // The sidebar's material: a shade apart from the detail area.
    painter.fillRect(rect(), traits.isDark ? QColor(40, 40, 42) : QColor(226, 226, 228));
    // A line one pixel wide along the right edge, painted after the background so that it stays on
    // top.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), UiEnvironment::paletteOf(this).separator);
}

} // namespace tandrel
