#pragma once

#include <QScrollArea>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace tandrel {

class KitText;
class TandrelSettingsToggleRow;
struct UiTraits;

// The scrolling column every tab is: cards 20 apart, inset 22 left and right and 20 above and
// below, at most 740 wide and centred in the detail area. Main thread only.
class SettingsTabScrollContainer final : public QScrollArea {
    Q_OBJECT
public:
    explicit SettingsTabScrollContainer(QWidget* parent = nullptr);

    // A tab's page filled by a new container, which is returned.
    static SettingsTabScrollContainer* fill(QWidget* page);

    // Appends a card (or any block) below the others.
    void addBlock(QWidget* block);
    QWidget* column() const { return column_; }

    static constexpr int kMaxWidth = 740;
    static constexpr int kHorizontalInset = 22;
    static constexpr int kVerticalInset = 20;
    static constexpr int kSpacing = 20;

private:
    QWidget* column_;
    QVBoxLayout* blocks_;
};

// A titled card: the title (13 semibold, 4 in from the leading edge), 8 above a rounded body
// (radius 12) whose rows are stacked without spacing. The body's fill and border follow the
// colour scheme and contrast when painted. Main thread only.
class SettingsSectionCard final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSectionCard(const QString& title, QWidget* parent = nullptr);

    // Appends a row (a settingsCardRow, a divider, or any full-width block) to the body.
    void add(QWidget* row);
    QWidget* body() const { return body_; }
    QString title() const;

    static constexpr qreal kCornerRadius = 12;
    // Body fill, border colour and border width for these traits.
    static QColor fillColor(const UiTraits& traits);
    static QColor borderColor(const UiTraits& traits);
    static qreal borderWidth(const UiTraits& traits);

private:
    KitText* title_;
    QWidget* body_;
    QVBoxLayout* rows_;
};

// The card-row frame: `content` inset 14 left and right and 10 above and below, across the
// card's width, leading-aligned. Takes `content` as its child.
QWidget* settingsCardRow(QWidget* content);
// The separator between two rows of a card, inset 14 left and right.
QWidget* settingsCardDivider();
// The divider's colour for these traits (separator at 0.45 dark, 0.7 light).
QColor settingsDividerColor(const UiTraits& traits, const QColor& separator);
// A click anywhere in `area` (children that take clicks keep theirs) runs `action`.
void onWholeAreaClick(QWidget* area, std::function<void()> action);
// A switch row at least 36 high whose whole rectangle takes clicks; place it in a settingsCardRow.
// `onChange` gets the user's flips; the owner re-reads its model and calls setOn().
TandrelSettingsToggleRow* settingsToggleRow(const QString& icon, const QString& title, const QString& subtitle,
                                            bool isOn, std::function<void(bool)> onChange);

} // namespace tandrel
