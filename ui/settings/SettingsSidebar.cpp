#include "ui/settings/SettingsSidebar.h"

#include "ui/kit/KitFont.h"
#include "ui/kit/KitLineEdit.h"
#include "ui/kit/KitPalette.h"
#include "ui/kit/KitText.h"
#include "ui/kit/SymbolIcon.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/settings/QtText.h"

#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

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

QSize SettingsSidebarRow::sizeHint() const
{
    return {SettingsSidebar::kIdealWidth - 20, kMinimumHeight};
}

void SettingsSidebarRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    const auto palette = UiEnvironment::paletteOf(this);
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
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(QRectF(36, area.top(), area.width() - 40, area.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, int(area.width() - 40)));
}

SettingsSidebar::SettingsSidebar(std::function<void(SettingsTab)> onSelect,
                                 std::function<void(const QString&)> onSearch, QWidget* parent)
    : QWidget(parent), search_(new KitLineEdit(this))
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
    connect(search_, &QLineEdit::textChanged, this, [onSearch = std::move(onSearch)](const QString& text) {
        if (onSearch)
            onSearch(text);
    });
    layout->addWidget(search_);

    auto* list = new QWidget;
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
        headers_.emplace_back(title, header);
        for (auto tab : section.tabs) {
            auto* row = new SettingsSidebarRow(tab, list);
            connect(row, &QAbstractButton::clicked, this, [onSelect, tab] {
                if (onSelect)
                    onSelect(tab);
            });
            rows->addWidget(row);
            rows_[tab] = row;
        }
    }
    rows->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(list);
    list->setAutoFillBackground(false); // setWidget turned it on
    layout->addWidget(scroll, 1);
}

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
}

void SettingsSidebar::setSelectedTab(SettingsTab tab)
{
    for (auto& [each, row] : rows_)
        row->setSelectedTab(each == tab);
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
    painter.fillRect(QRect(width() - 1, 0, 1, height()), UiEnvironment::paletteOf(this).separator);
}

} // namespace tandrel
