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
} // namespace

HeroOrbButton::HeroOrbButton(QWidget* parent)
    : QAbstractButton(parent), look_(heroOrbLook(StreamTopologyState::disconnected(), false)),
      spinner_(new PopoverSpinner(kSpinnerDiameter, {ColorRole::white}, this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner_->hide();
}

void HeroOrbButton::setLook(const HeroOrbLook& look, bool isConnecting)
{
    look_ = look;
    spinner_->setVisible(isConnecting);
    update();
}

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
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const bool dark = UiEnvironment::traitsOf(this).isDark;
    const QRectF disc((width() - kDiameter) / 2, (height() - kDiameter) / 2, kDiameter, kDiameter);

    QLinearGradient fill(disc.topLeft(), disc.bottomRight());
    fill.setColorAt(0, resolveTint(look_.gradientStart, palette, dark));
    fill.setColorAt(1, resolveTint(look_.gradientEnd, palette, dark));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(disc);

    QLinearGradient rim(disc.topLeft(), disc.bottomRight());
    rim.setColorAt(0, withOpacity(Qt::white, look_.borderOpacity));
    rim.setColorAt(1, withOpacity(Qt::white, 0.04));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QBrush(rim), kRimWidth));
    const qreal inset = kRimWidth / 2;
    painter.drawEllipse(disc.adjusted(inset, inset, -inset, -inset));

    if (showsSpinner())
        return;
    if (isDown())
        painter.setOpacity(0.75);
    SymbolIcon::paint(painter, symbolName(), disc, kSymbolSize, SymbolIcon::Weight::semibold,
                      resolveTint(look_.foreground, palette, dark));
}

} // namespace tandrel
