/*
 * Draws a segmented control and reports clicks on it. Painting and hit-testing both take their
 * geometry from segmentRect(), so the segment seen is the segment hit. The choice is held twice:
 * current_ changes at once, while position_ gets there by a jump or step by step, and painting
 * reads position_. A click goes to onChoose_ alone; the capsule moves once the owner calls
 * setCurrentIndex().
 */
#include "ui/settings/SettingsSegmentedPicker.h"

#include "ui/kit/ButtonSurface.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitPalette.h"
#include "ui/kit/UiEnvironment.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tandrel {

namespace {
constexpr int kHeight = 28;
constexpr qreal kInset = 2;
constexpr qreal kTrackRadius = 7;
constexpr qreal kCapsuleRadius = 5.5;
} // namespace

SettingsSegmentedPicker::SettingsSegmentedPicker(const QStringList& titles, std::function<void(int)> onChoose,
                                                 QWidget* parent)
    : QWidget(parent), titles_(titles), onChoose_(std::move(onChoose))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void SettingsSegmentedPicker::setCurrentIndex(int index, const std::optional<MotionCurve>& motion)
{
    if (index == current_)
        return;
    const bool first = current_ < 0;
    current_ = index;
    // Stopped before position_ is read below, so a new choice midway slides on from where the
    // capsule is and two motions never write position_ together.
    if (motion_)
        motion_->stop();
    const auto apply = [this](const QVariant& value) {
        position_ = value.toReal();
        update();
    };
    if (first || !motion) {
        apply(qreal(index));
        return;
    }
    motion_ = Motion::animate(this, *motion, position_, qreal(index), apply, UiEnvironment::traitsOf(this).reduceMotion);
    if (motion_)
        motion_->setObjectName(QStringLiteral("selectionMotion"));
}

// With a width of 304 and three titles each segment is (304 - 4) / 3 = 100 wide, and index 1
// starts at 102. Without titles the divisor is 1, not 0.
QRectF SettingsSegmentedPicker::segmentRect(int index) const
{
    const qreal width = (QRectF(rect()).width() - 2 * kInset) / std::max<qreal>(1, titles_.size());
    return QRectF(kInset + index * width, kInset, width, height() - 2 * kInset);
}

QSize SettingsSegmentedPicker::sizeHint() const
{
    // Measured in the heavier of the two weights paintEvent() uses, so a title still fits when it
    // turns bold.
    const QFontMetricsF metrics(kitFont(12, QFont::DemiBold));
    qreal widest = 0;
    for (const QString& title : titles_)
        widest = std::max(widest, metrics.horizontalAdvance(title));
    return QSize(qCeil(titles_.size() * (widest + 24) + 2 * kInset), kHeight);
}

void SettingsSegmentedPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const UiTraits traits = UiEnvironment::traitsOf(this);
    const QRectF track(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(palette.primary, traits.isDark ? 0.08 : 0.06));
    painter.drawRoundedRect(track, kTrackRadius, kTrackRadius);
    strokeInside(painter, track, kTrackRadius, 0.6, withOpacity(palette.primary, 0.1));

    // The capsule between two segments while it slides.
    const QRectF first = segmentRect(0);
    const QRectF capsule(first.left() + position_ * first.width(), first.top(), first.width(), first.height());
    painter.setBrush(palette.accent);
    painter.drawRoundedRect(capsule, kCapsuleRadius, kCapsuleRadius);

    // At position 1.25 segment 1 is covered 0.75 and bold, segment 2 is covered 0.25, and the
    // others stay at 0.
    for (int index = 0; index < titles_.size(); ++index) {
        // A title turns white as the capsule covers its segment.
        const qreal covered = std::clamp(1 - std::abs(position_ - index), 0.0, 1.0);
        painter.setFont(kitFont(12, covered > 0.5 ? QFont::DemiBold : QFont::Medium));
        painter.setPen(blend(palette.primary, Qt::white, covered));
        painter.drawText(segmentRect(index), Qt::AlignCenter, titles_[index]);
    }
}

void SettingsSegmentedPicker::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !onChoose_)
        return;
    // The point of release decides; one in the inset around the segments chooses nothing.
    for (int index = 0; index < titles_.size(); ++index) {
        if (segmentRect(index).contains(event->position()))
            onChoose_(index);
    }
}

} // namespace tandrel
