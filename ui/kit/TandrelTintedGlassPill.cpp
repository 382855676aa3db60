/*
 * Wraps a content widget in a painted capsule whose size comes from the content's hints and the
 * style's padding. The font and text colours reach the content by inheritance, through the pill's
 * own font and palette. The content is watched by a guarded pointer, so layout copes with its
 * deletion.
 */
#include "ui/kit/TandrelTintedGlassPill.h"

#include "ui/kit/UiEnvironment.h"

#include <QPainter>

namespace tandrel {

TandrelTintedGlassPill::TandrelTintedGlassPill(QWidget* content, TintedGlassPillStyle style, QWidget* parent)
    : QWidget(parent), content_(content), style_(std::move(style))
{
    content_->setParent(this);
    // The capsule is the pill's own height; wider is fine.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    applyTextLook();
}

void TandrelTintedGlassPill::setPillStyle(const TintedGlassPillStyle& style)
{
    style_ = style;
    applyTextLook();
    // The new style may have another padding or minimum height, so the parent layout has to ask
    // for the size again.
    updateGeometry();
    update();
}

void TandrelTintedGlassPill::applyTextLook()
{
    setFont(style_.font());
    // Starts from the current palette so that only the three text roles change.
    QPalette colours = palette();
    const QColor foreground = style_.foreground(UiEnvironment::paletteOf(this));
    for (const auto role : { QPalette::WindowText, QPalette::ButtonText, QPalette::Text })
        colours.setColor(role, foreground);
    setPalette(colours);
}

QSize TandrelTintedGlassPill::capsuleFor(const QSize& content) const
{
    const QSizeF capsule = style_.capsuleSize(QSizeF(content));
    return { qCeil(capsule.width()), qCeil(capsule.height()) };
}

QSize TandrelTintedGlassPill::sizeHint() const
{
    return capsuleFor(content_ ? content_->sizeHint() : QSize());
}

QSize TandrelTintedGlassPill::minimumSizeHint() const
{
    return capsuleFor(content_ ? content_->minimumSizeHint() : QSize());
}

void TandrelTintedGlassPill::resizeEvent(QResizeEvent*)
{
    if (!content_)
        return;
    // Gives the content its preferred size, cut to the padded area, and centres it there: a hint
    // of 50 × 16 in an inner area of 40 × 20 becomes 40 × 16.
    const QRectF inner = QRectF(rect()).marginsRemoved(style_.padding());
    const QSizeF size = QSizeF(content_->sizeHint()).boundedTo(inner.size());
    QRectF placed(QPointF(), size);
    placed.moveCenter(inner.center());
    // toAlignedRect() rounds outwards, so the result is clipped to the pill.
    content_->setGeometry(placed.toAlignedRect().intersected(rect()));
}

void TandrelTintedGlassPill::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A change of scheme changes the untinted pill's primary text colour.
    disconnect(environmentChanged_);
    // Connected anew at each show, after the old connection is dropped: repeated shows don't pile
    // up connections, and a pill moved to another window follows that window's environment.
    if (UiEnvironment* environment = UiEnvironment::of(this))
        environmentChanged_ = connect(environment, &UiEnvironment::changed, this, [this] { applyTextLook(); });
    applyTextLook();
}

void TandrelTintedGlassPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style_.paint(painter, QRectF(rect()), UiEnvironment::traitsOf(this), UiEnvironment::paletteOf(this));
}

} // namespace tandrel
