/*
 * Shows one stereo channel's column: a header with a test button above a list of speaker rows, or
 * a scanning line while there are no groups. Each show() compares the model's shape, meaning its
 * titles and row keys in order, with the one last built. An equal shape only updates the existing
 * rows in place; a different one goes through rebuild(), which replaces the whole list and fades
 * in rows whose keys were not there before. Clicks and hovering leave through the callbacks given
 * at construction, and the card changes only when a new model is shown.
 */
#include "ui/settings/SpeakerColumnCard.h"

#include "ui/kit/ChannelCircleBadge.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitText.h"
#include "ui/kit/Motion.h"
#include "ui/kit/TandrelButton.h"
#include "ui/settings/QtText.h"
#include "ui/settings/SettingsReveal.h"
#include "ui/settings/SettingsSpinner.h"
#include "ui/settings/SpeakerRowItem.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <set>
#include <string>

namespace tandrel {

namespace {

// Flattens what decides the widget structure into a list. Two rows a and b under the title Home,
// with titles shown, give "titled", "#Home", "a", "b". Other row details are left out, so a change
// in them does not cause a rebuild. The list is never empty, even without groups.
std::vector<std::string> shapeOf(const SpeakerColumnModel& column)
{
    std::vector<std::string> shape {column.showsGroupTitles ? "titled" : "plain"};
    for (const auto& group : column.groups) {
        // The prefix keeps a group's title apart from a row key with the same text.
        shape.push_back("#" + group.title);
        for (const auto& row : group.rows)
            shape.push_back(row.key);
    }
    return shape;
}

} // namespace

SpeakerColumnCard::SpeakerColumnCard(StereoChannelSide side, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), side_(side), callbacks_(std::move(callbacks)), listHolder_(nullptr)
{
    setObjectName(side == StereoChannelSide::left ? QStringLiteral("LeftChannelColumn")
                                                  : QStringLiteral("RightChannelColumn"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    const bool left = side == StereoChannelSide::left;
    header->addWidget(new ChannelCircleBadge(left ? "L" : "R", 20, this));
    header->addWidget(new KitText(left ? "Left Channel" : "Right Channel", kitFont(13, QFont::DemiBold),
                                  KitText::Role::primary, false, this));
    header->addStretch(1);
    test_ = new TandrelButton("Test", {.icon = "speaker.wave.2.fill", .size = TandrelControlSize::small}, [this] {
        if (callbacks_.onTest)
            callbacks_.onTest(side_);
    }, this);
    header->addWidget(test_);
    layout->addLayout(header);

    // Holds the current list widget in a layout of its own, so rebuild() can put in a new one
    // without touching the header; the stretch below keeps it at the top.
    listHolder_ = new QVBoxLayout;
    listHolder_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(listHolder_);
    layout->addStretch(1);
}

void SpeakerColumnCard::show(const SpeakerColumnModel& column, const std::optional<std::string>& hoveredKey)
{
    // The test button is not part of the shape, so it is updated on every call.
    test_->setTitle(qText(column.test.title));
    test_->setIcon(qText(column.test.icon));
    test_->setVariant(column.test.variant);
    test_->setEnabled(column.test.enabled);

    if (shapeOf(column) != shape_)
        rebuild(column);
    // Walks the model in the order in which rebuild() filled rows_, so the running index meets the
    // matching item. This holds because equal shapes mean the same number of rows in the same
    // order.
    std::size_t index = 0;
    for (const auto& group : column.groups) {
        for (const auto& row : group.rows) {
            rows_[index]->setRow(row);
            // Without a hovered key the comparison is false for each row, which clears an earlier
            // highlight.
            rows_[index]->setHovered(hoveredKey == row.key);
            ++index;
        }
    }
}

void SpeakerColumnCard::rebuild(const SpeakerColumnModel& column)
{
    // A row may be the one whose click led here: it goes once its event is over.
    if (list_) {
        list_->hide();
        list_->deleteLater();
    }
    // Collected before rows_ is cleared. The old items can still be read, since deleteLater()
    // leaves them in place until control returns to the event loop.
    std::set<std::string> shownKeys;
    for (auto* item : rows_)
        shownKeys.insert(item->row().key);
    // Has to be noted before list_ is replaced below.
    const bool firstList = !list_;
    rows_.clear();
    groupTitles_.clear();
    // The old scanning line goes with the old list, so the pointer is dropped too; it is set again
    // only if this column has no groups.
    scanning_ = nullptr;
    shape_ = shapeOf(column);

    list_ = new QWidget(this);
    auto* stack = new QVBoxLayout(list_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    if (column.groups.empty()) {
        scanning_ = new QWidget(list_);
        auto* line = new QHBoxLayout(scanning_);
        line->setContentsMargins(0, 8, 0, 8);
        line->setSpacing(6);
        line->addWidget(new SettingsSpinner(12, scanning_));
        line->addWidget(new KitText("Scanning…", kitFont(12), KitText::Role::secondary, false, scanning_));
        line->addStretch(1);
        stack->addWidget(scanning_);
    }
    bool first = true;
    for (const auto& group : column.groups) {
        if (column.showsGroupTitles) {
            auto* title = new KitText(qText(group.title).toUpper(), kitFont(10, QFont::DemiBold),
                                      KitText::Role::secondary, false, list_);
            QFont tracked = title->textFont();
            tracked.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
            title->setTextFont(tracked);
            auto* holder = new QWidget(list_);
            auto* holderLayout = new QHBoxLayout(holder);
            // The first title sits flush with the top. Later ones get 4 more on top of the stack's
            // spacing of 6, so groups are 10 apart while rows are 6 apart.
            holderLayout->setContentsMargins(4, first ? 0 : 4, 0, 0);
            holderLayout->addWidget(title);
            stack->addWidget(holder);
            groupTitles_.push_back(title);
        }
        first = false;
        for (const auto& row : group.rows) {
            auto* item = new SpeakerRowItem(side_, row,
                {[this, key = row.key] {
                     // The row's own flags decide: the model may have moved on since it was built.
                     for (auto* shown : rows_) {
                         if (shown->row().key == key && callbacks_.onSelect)
                             callbacks_.onSelect(side_, selectionAfterTap(shown->row()));
                     }
                 },
                    callbacks_.onEnter, callbacks_.onLeave},
                list_);
            stack->addWidget(item);
            rows_.push_back(item);
        }
    }
    listHolder_->addWidget(list_);
    // The very first list appears without a fade; only later changes are animated.
    if (firstList)
        return;
    // A speaker that came along fades in on the list's spring, at its place in the column.
    list_->show();
    // Lays out the card and then the new list at once, so the rows have their places before the
    // fades start.
    layout()->activate();
    stack->activate();
    for (auto* item : rows_) {
        // With a and b shown before and a, b, c now, only c fades in. After the scanning line
        // there were no keys, so every row does.
        if (shownKeys.contains(item->row().key))
            continue;
        // Out first, then in: the order matters, as the second call is what leaves the row shown.
        revealBlock(item, false, MotionCurve::spring(0.28, 0.85), RevealTransition::opacity);
        revealBlock(item, true, MotionCurve::spring(0.28, 0.85), RevealTransition::opacity);
    }
}

// Searches by the speaker's own id, not by the row key used in show(). Null if no row has it; the
// first match wins.
SpeakerRowItem* SpeakerColumnCard::row(const std::string& speakerID) const
{
    for (auto* item : rows_) {
        if (item->row().speaker.id() == speakerID)
            return item;
    }
    return nullptr;
}

// Returns the titles as displayed, in upper case, and an empty list when the column was built
// without titles.
QStringList SpeakerColumnCard::groupTitles() const
{
    QStringList titles;
    for (auto* title : groupTitles_)
        titles << title->text();
    return titles;
}

// Follows the groups, not the rows: a column with a group that has no rows does not count as
// scanning.
bool SpeakerColumnCard::showsScanning() const
{
    return scanning_ != nullptr;
}

} // namespace tandrel
