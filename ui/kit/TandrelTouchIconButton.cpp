#include "ui/kit/TandrelTouchIconButton.h"

#include "ui/kit/UiEnvironment.h"

#include <QPainter>

namespace tandrel {

namespace {

const MotionCurve kReplaceFade = MotionCurve::spring(0.22, 1.0);

ButtonLabel symbolLabel(const QString& name, qreal size)
{
    ButtonLabel label;
    label.lead = ButtonLabel::Lead::icon;
    label.icon = name;
    label.iconSize = size;
    label.iconWeight = SymbolIcon::Weight::semibold;
    label.showTitle = false;
    return label;
}

} // namespace

TandrelTouchIconButton::TandrelTouchIconButton(const QString& systemName, Options options,
                                               std::function<void()> action, QWidget* parent)
    : KitButtonBase(std::move(action), parent), systemName_(systemName), options_(std::move(options))
{
    setOptionalAccessibilityLabel(options_.accessibilityLabel);
    label_.set(symbolLabel(systemName_, options_.iconSize), kReplaceFade, kReplaceFade, true);
}

void TandrelTouchIconButton::setSystemName(const QString& systemName)
{
    systemName_ = systemName;
    label_.set(symbolLabel(systemName_, options_.iconSize), kReplaceFade, kReplaceFade,
               UiEnvironment::traitsOf(this).reduceMotion);
}

QSize TandrelTouchIconButton::sizeHint() const
{
    return QSize(qCeil(std::max(options_.visualSize.width(), options_.hitTargetSize)),
                 qCeil(std::max(options_.visualSize.height(), options_.hitTargetSize)));
}

void TandrelTouchIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(contentOpacity());
    const QRectF visual(QPointF(0, 0), options_.visualSize);
    const QRectF badge = visual.translated(QRectF(rect()).center() - visual.center());
    if (options_.badgeBackground) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*options_.badgeBackground);
        if (options_.isCircular)
            painter.drawEllipse(badge);
        else
            painter.drawRoundedRect(badge, options_.cornerRadius, options_.cornerRadius);
    }
    const QColor foreground
        = options_.foreground.isValid() ? options_.foreground : UiEnvironment::paletteOf(this).primary;
    label_.paint(painter, badge, foreground);
}

} // namespace tandrel
