#include "ui/kit/TandrelBorderlessIconButton.h"

#include "ui/kit/UiEnvironment.h"

#include <QPainter>

namespace tandrel {

namespace {

const MotionCurve kReplaceFade = MotionCurve::spring(0.22, 1.0);

ButtonLabel symbolLabel(const QString& name, qreal size, SymbolIcon::Weight weight)
{
    ButtonLabel label;
    label.lead = ButtonLabel::Lead::icon;
    label.icon = name;
    label.iconSize = size;
    label.iconWeight = weight;
    label.showTitle = false;
    return label;
}

} // namespace

TandrelBorderlessIconButton::TandrelBorderlessIconButton(const QString& systemName, Options options,
                                                         std::function<void()> action, QWidget* parent)
    : KitButtonBase(std::move(action), parent), systemName_(systemName), options_(std::move(options)),
      iconSize_(options_.iconSize.value_or(defaultBorderlessIconSize(options_.controlSize)))
{
    setOptionalAccessibilityLabel(options_.accessibilityLabel);
    label_.set(symbolLabel(systemName_, iconSize_, SymbolIcon::Weight::medium), kReplaceFade, kReplaceFade, true);
}

void TandrelBorderlessIconButton::setSystemName(const QString& systemName)
{
    systemName_ = systemName;
    label_.set(symbolLabel(systemName_, iconSize_, SymbolIcon::Weight::medium), kReplaceFade, kReplaceFade,
               UiEnvironment::traitsOf(this).reduceMotion);
}

QSize TandrelBorderlessIconButton::sizeHint() const
{
    const int side = qCeil(std::max(iconSize_, options_.hitTargetSize));
    return QSize(side, side);
}

void TandrelBorderlessIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(contentOpacity());
    const QColor tint = options_.tint.isValid() ? options_.tint : UiEnvironment::paletteOf(this).accent;
    label_.paint(painter, rect(), tint);
}

} // namespace tandrel
