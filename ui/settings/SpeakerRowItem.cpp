/*
 * Draws a selectable speaker row by hand and reports clicks and pointer moves through callbacks;
 * the radio is the one visible child widget. New state comes in through setRow and setHovered,
 * which animate selectionProgress_ and hoverProgress_. Their steps ask for a repaint, and
 * paintEvent blends the colours, the border and the name's weight from those two values. Pointer
 * events change nothing in the row itself: they only call out, and the highlight or selection
 * changes when the owner hands new state back. shownName and paintEvent take their width from the
 * same helpers, so the text is cut for the room it is drawn in.
 */
#include "ui/settings/SpeakerRowItem.h"

#include "ui/kit/DesktopWords.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitPalette.h"
#include "ui/kit/Motion.h"
#include "ui/kit/NativeRadioButton.h"
#include "ui/kit/SymbolIcon.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/settings/QtText.h"
#include "ui/settings/SettingsReveal.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <utility>

namespace tandrel {

namespace {
constexpr qreal kLeadingInset = 10;
constexpr qreal kVerticalInset = 8;
constexpr qreal kRadioWidth = 38;
constexpr qreal kRadioTrailingInset = 10;

// The room for the name and the status line in a row of `rowWidth`: after the tile, up to 6
// before the radio's indicator. The radio's frame is wider than its indicator, and its empty
// lead is room a long name can use (a click there selects the row all the same).
qreal nameWidth(int rowWidth, int indicatorWidth)
{
    // In a row of 300 with an indicator of 16, the text starts at 10 + 28 + 10 = 48 and gets 300 -
    // 48 - 10 - 16 - 6 = 220. It ends at 268, and the indicator begins at 274.
    const qreal textX = kLeadingInset + SpeakerRowItem::kTileSize + 10;
    return rowWidth - textX - kRadioTrailingInset - indicatorWidth - 6;
}
} // namespace

// Members are initialised in the order the class declares them, so row_ and callbacks_ are filled
// before the radio is built from row_.isSelected. Keep radio_ declared after them.
SpeakerRowItem::SpeakerRowItem(StereoChannelSide side, SpeakerRowModel row, Callbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , side_(side)
    , row_(std::move(row))
    , callbacks_(std::move(callbacks))
    , radio_(new NativeRadioButton({}, row_.isSelected, [this] {
        if (callbacks_.onSelect)
            callbacks_.onSelect();
    }, this))
{
    // Set once and not touched by setRow, which is why a row has to keep its key for life.
    setObjectName(qText(row_.key));
    setToolTip(shownText(row_.speaker.displayName()));
    // Starts at the end value, so a row built as selected shows its accent at once instead of
    // animating into it.
    selectionProgress_ = row_.isSelected ? 1 : 0;
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // The layout places only the radio: the stretch pushes its slot to the trailing edge, and a
    // second stretch pushes the radio to the slot's own edge. nameWidth counts on this position.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, int(kRadioTrailingInset), 0);
    layout->addStretch(1);
    auto* radioSlot = new QWidget(this);
    radioSlot->setFixedWidth(int(kRadioWidth));
    auto* radioLayout = new QHBoxLayout(radioSlot);
    radioLayout->setContentsMargins(0, 0, 0, 0);
    radioLayout->addStretch(1);
    radioLayout->addWidget(radio_);
    layout->addWidget(radioSlot);
}

QString SpeakerRowItem::symbolName() const
{
    return qText(row_.symbolName());
}

void SpeakerRowItem::setRow(SpeakerRowModel row)
{
    // Read before the move below overwrites row_; afterwards the old selection is gone.
    const bool wasSelected = row_.isSelected;
    row_ = std::move(row);
    radio_->setSelected(row_.isSelected);
    setToolTip(shownText(row_.speaker.displayName())); // the whole name where the row cuts it
    // Repaints before the early return, as the online state or the other side's marker can change
    // while the selection stays.
    update();
    if (wasSelected == row_.isSelected)
        return;
    // A choice moves the colours on the column's spring.
    if (selectionMotion_)
        selectionMotion_->stop();
    // Starts from the current progress, so a choice reversed at 0.6 runs back from 0.6 without a
    // jump. The earlier motion is stopped first, or two animations would write the same value.
    selectionMotion_ = Motion::animate(this, MotionCurve::spring(0.24, 0.85), selectionProgress_,
                                       row_.isSelected ? 1.0 : 0.0,
                                       [this](const QVariant& value) {
                                           selectionProgress_ = value.toReal();
                                           update();
                                       },
                                       UiEnvironment::traitsOf(this).reduceMotion);
    if (selectionMotion_)
        selectionMotion_->setObjectName(QStringLiteral("selectionMotion"));
}

void SpeakerRowItem::setHovered(bool hovered)
{
    if (hovered_ == hovered)
        return;
    // Past the check above, so a repeated call with the same state leaves a running fade alone.
    hovered_ = hovered;
    // The highlight eases in and out over 0.14 s.
    if (hoverMotion_)
        hoverMotion_->stop();
    hoverMotion_ = Motion::animate(this, MotionCurve::easeOut(0.14), hoverProgress_, hovered ? 1.0 : 0.0,
                    [this](const QVariant& value) {
                        hoverProgress_ = value.toReal();
                        update();
                    },
                    UiEnvironment::traitsOf(this).reduceMotion);
}

QColor SpeakerRowItem::background(bool selected, bool hovered, const UiTraits& traits, const KitPalette& palette)
{
    // Selection wins over hover: a selected row has one fill whether or not the pointer is on it.
    if (selected)
        return withOpacity(palette.accent, traits.isDark ? 0.16 : 0.11);
    if (hovered)
        return traits.isDark ? withOpacity(Qt::white, 0.065) : withOpacity(palette.controlBackground, 0.95);
    return traits.isDark ? withOpacity(Qt::white, 0.025) : withOpacity(palette.controlBackground, 0.6);
}

QColor SpeakerRowItem::border(bool selected, const UiTraits& traits, const KitPalette& palette)
{
    if (selected)
        return withOpacity(palette.accent, 0.38);
    return withOpacity(traits.isDark ? Qt::white : Qt::black, 0.08);
}

QString SpeakerRowItem::shownName(QFont::Weight weight) const
{
    // Names are one line whatever they hold: line breaks read as spaces. A name too long is cut
    // in the middle, as a pair's names often differ only at the end ("… Pair L", "… Pair R").
    QString name = shownText(row_.speaker.displayName());
    // Each character is replaced by itself, so a "\r\n" pair becomes two spaces.
    name.replace(QChar('\n'), QChar(' ')).replace(QChar('\r'), QChar(' '));
    // Measured in the given weight, so semibold and medium may cut the same name at different
    // places.
    return QFontMetricsF(kitFont(12.5, weight)).elidedText(name, Qt::ElideMiddle, nameWidth(revealedFrame(this).width(), radio_->sizeHint().width()));
}

void SpeakerRowItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    const auto traits = UiEnvironment::traitsOf(this);
    const auto palette = UiEnvironment::paletteOf(this);
    const bool selected = row_.isSelected;
    // The spring may overshoot, say to 1.04. Unclamped, the medium name's share, 1 - chosen, would
    // turn negative.
    const qreal chosen = std::clamp<qreal>(selectionProgress_, 0, 1);
    const auto unselectedOr = [chosen](const QColor& unselected, const QColor& selectedColor) {
        return blend(unselected, selectedColor, chosen);
    };

    // Painted in its full frame, also while it comes in.
    const QRect frame = revealedFrame(this);
    // From here on the coordinates start at the full frame's corner, not the widget's.
    painter.translate(frame.topLeft());
    const int rowHeight = frame.height();
    const int rowWidth = frame.width();
    const qreal borderWidth = 0.65 + (0.8 - 0.65) * chosen;
    // Inset by half the pen, so the stroke stays inside the frame: 0.4 on each side when the
    // border is 0.8 wide.
    const QRectF area = QRectF(0, 0, rowWidth, rowHeight).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    painter.setPen(QPen(unselectedOr(border(false, traits, palette), border(true, traits, palette)), borderWidth));
    // Hover is blended in first and selection over it, so the hover share fades out as the row
    // becomes chosen.
    const QColor unselectedFill = blend(background(false, false, traits, palette), background(false, true, traits, palette),
                                        hoverProgress_);
    painter.setBrush(unselectedOr(unselectedFill, background(true, false, traits, palette)));
    painter.drawRoundedRect(area, 10, 10);

    // Icon tile.
    const QRectF tile(kLeadingInset, (rowHeight - kTileSize) / 2.0, kTileSize, kTileSize);
    const QColor tileFill = unselectedOr(withOpacity(traits.isDark ? Qt::white : Qt::black, traits.isDark ? 0.07 : 0.05),
                                         withOpacity(palette.accent, 0.18));
    const QColor tileBorder = unselectedOr(withOpacity(traits.isDark ? Qt::white : Qt::black, traits.isDark ? 0.12 : 0.09),
                                           withOpacity(palette.accent, 0.35));
    painter.setPen(QPen(tileBorder, 0.75));
    painter.setBrush(tileFill);
    painter.drawRoundedRect(tile.adjusted(0.375, 0.375, -0.375, -0.375), 7, 7);
    SymbolIcon::paint(painter, symbolName(), tile, 13, SymbolIcon::Weight::semibold,
                      unselectedOr(palette.secondary, palette.accent));

    // Name over the status line.
    const qreal textX = tile.right() + 10;
    const qreal textWidth = nameWidth(rowWidth, radio_->sizeHint().width());
    // This font only measures the line for the vertical centring; the name is drawn below in both
    // weights.
    const QFont nameFont = kitFont(12.5, selected ? QFont::DemiBold : QFont::Medium);
    const QFont statusFont = kitFont(10.5, QFont::Medium);
    const QFontMetricsF nameMetrics(nameFont);
    const QFontMetricsF statusMetrics(statusFont);
    const qreal blockHeight = nameMetrics.height() + 2 + statusMetrics.height();
    const qreal top = (rowHeight - blockHeight) / 2;
    painter.setPen(palette.primary);
    // The weight cross-fades with the selection: semibold as much as the row is chosen.
    for (const auto& [weight, shown] : {std::pair {QFont::DemiBold, chosen}, std::pair {QFont::Medium, 1 - chosen}}) {
        // At rest one weight has a share of 0 and is skipped. At 0.3 the name is drawn twice,
        // semibold at 0.3 and medium at 0.7.
        if (shown <= 0)
            continue;
        const QFont font = kitFont(12.5, weight);
        painter.save();
        // Multiplied into the opacity the painter already has, so a fade set earlier is kept. The
        // save and restore keep it off the status line.
        painter.setOpacity(painter.opacity() * shown);
        painter.setFont(font);
        painter.drawText(QRectF(textX, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         shownName(weight));
        painter.restore();
    }

    const qreal statusY = top + nameMetrics.height() + 2;
    const QColor statusColor = row_.isOnline ? palette.green : palette.orange;
    qreal x = textX;
    painter.setPen(Qt::NoPen);
    painter.setBrush(statusColor);
    painter.drawEllipse(QRectF(x, statusY + (statusMetrics.height() - 6) / 2, 6, 6));
    x += 6 + 4.5;
    // The other side's marker ("· R") stays whole: the status and the transport give way to it.
    const QFont markerFont = kitFont(10, QFont::DemiBold);
    const QString marker = row_.isAssignedToOpposite ? shownText(row_.oppositeText(side_)) : QString();
    // A marker 12 wide reserves 16.5. With text from 48 to 268, the status and the transport then
    // end at 251.5.
    const qreal markerRoom = marker.isEmpty() ? 0 : QFontMetricsF(markerFont).horizontalAdvance(marker) + 4.5;
    const qreal partsRight = textX + textWidth - markerRoom;
    // Draws one piece at x and moves x past it. A piece that is cut counts as ending at `right`,
    // so x is at most `right` + 4.5: here 256, which leaves the marker its 12 up to 268. The next
    // piece's room would then be negative, hence the floor at 0.
    const auto drawPart = [&](const QString& text, const QFont& font, const QColor& color, qreal right,
                              Qt::TextElideMode elide = Qt::ElideRight) {
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        painter.setPen(color);
        const qreal room = std::max<qreal>(0, right - x);
        painter.drawText(QRectF(x, statusY, room, statusMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(text, elide, room));
        x = std::min(x + metrics.horizontalAdvance(text), right) + 4.5;
    };
    drawPart(shownText(row_.statusText()), statusFont, statusColor, partsRight);
    drawPart(shownText(row_.transportText()), kitFont(10.5), palette.secondary, partsRight, Qt::ElideMiddle);
    if (!marker.isEmpty())
        drawPart(marker, markerFont, palette.secondary, textX + textWidth);
}

void SpeakerRowItem::mousePressEvent(QMouseEvent* event)
{
    // Accepting the press makes this widget the one that gets the release; QWidget's own handler
    // would pass it on to the parent.
    event->accept();
}

void SpeakerRowItem::mouseReleaseEvent(QMouseEvent* event)
{
    // The release has to land inside the row, so dragging off before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && callbacks_.onSelect)
        callbacks_.onSelect();
}

void SpeakerRowItem::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // The key is passed as a reference into row_, which setRow replaces, so a handler should be
    // done with it before it refreshes the rows.
    if (callbacks_.onEnter)
        callbacks_.onEnter(row_.key);
}

void SpeakerRowItem::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (callbacks_.onLeave)
        callbacks_.onLeave(row_.key);
}

} // namespace tandrel
