/*
 * Draws the round stream button and moves it between looks. A new look is split three ways: the
 * symbol goes to a label transition, the gradient, symbol and rim colours to one colour motion,
 * and the connecting flag to the visibility of a spinner child. Painting reads whatever these hold
 * at that moment.
 */
#include "ui/popover/HeroOrbButton.h"

#include "ui/kit/SymbolIcon.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/popover/PopoverPaint.h"
#include "ui/popover/PopoverSpinner.h"

#include <QLinearGradient>
#include <QPainter>

namespace tandrel {

namespace {
constexpr qreal kSymbolSize = 15.5;
constexpr qreal kRimWidth = 0.8;
constexpr qreal kSpinnerDiameter = 16;

// The order fixes the indices paintEvent reads: 0 and 1 are the gradient's ends, 2 the symbol, 3
// the rim.
std::vector<Tint> orbColors(const HeroOrbLook& look)
{
    return {look.gradientStart, look.gradientEnd, look.foreground, {ColorRole::white, look.borderOpacity}};
}

ButtonLabel symbolLabel(const std::string& name)
{
    ButtonLabel label;
    label.lead = ButtonLabel::Lead::icon;
    label.icon = QString::fromStdString(name);
    label.iconSize = kSymbolSize;
    label.iconWeight = SymbolIcon::Weight::semibold;
    label.showTitle = false;
    return label;
}
} // namespace

HeroOrbButton::HeroOrbButton(QWidget* parent)
    : QAbstractButton(parent), look_(heroOrbLook(StreamTopologyState::disconnected(), false)),
      spinner_(new PopoverSpinner(kSpinnerDiameter, {ColorRole::white}, this)), colors_(this, orbColors(look_))
{
    // The first symbol has nothing to replace, so it is set with zero-length curves and with true
    // where setLook passes reduce motion.
    symbol_.set(symbolLabel(look_.symbolName), MotionCurve::linear(0), MotionCurve::linear(0), true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    // The spinner covers the whole button, so clicks must pass through it to reach the button.
    spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner_->hide();
}

void HeroOrbButton::setLook(const HeroOrbLook& look, bool isConnecting, const std::optional<MotionCurve>& colorMotion)
{
    // The platform's replace transition, timed as the kit's symbol buttons time theirs.
    const MotionCurve replace = MotionCurve::spring(0.22, 1.0);
    symbol_.set(symbolLabel(look.symbolName), replace, MotionCurve::linear(0), UiEnvironment::traitsOf(this).reduceMotion);
    colors_.moveTo(orbColors(look), colorMotion);
    look_ = look;
    spinner_->setVisible(isConnecting);
    update();
}

// Asks for the spinner's own hidden flag; isVisible() would also be false whenever the button or
// its window is not shown.
bool HeroOrbButton::showsSpinner() const { return !spinner_->isHidden(); }

void HeroOrbButton::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    spinner_->setGeometry(rect());
}

void HeroOrbButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    const QRectF disc((width() - kDiameter) / 2, (height() - kDiameter) / 2, kDiameter, kDiameter);

    QLinearGradient fill(disc.topLeft(), disc.bottomRight());
    fill.setColorAt(0, colors_.color(0));
    fill.setColorAt(1, colors_.color(1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(disc);

    QLinearGradient rim(disc.topLeft(), disc.bottomRight());
    rim.setColorAt(0, colors_.color(3));
    rim.setColorAt(1, withOpacity(Qt::white, 0.04));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QBrush(rim), kRimWidth));
    // The pen is centred on its path, so the path moves in by half the rim, 0.4, to keep the
    // stroke inside the 40 wide disc.
    const qreal inset = kRimWidth / 2;
    painter.drawEllipse(disc.adjusted(inset, inset, -inset, -inset));

    // The spinner child paints itself over the disc and takes the symbol's place.
    if (showsSpinner())
        return;
    if (isDown())
        painter.setOpacity(0.75);
    symbol_.paint(painter, disc, colors_.color(2));
}

} // namespace tandrel
