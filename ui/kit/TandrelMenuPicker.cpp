/*
 * Shows a title on a bezel it paints itself, and opens a menu that is emptied and refilled before
 * each showing. QToolButton supplies the press handling and the popup, while paintEvent() replaces
 * its drawing. The title is held twice: title_ is what gets measured and painted, and the button's
 * own text is set beside it. The size hints and paintEvent() each add up padding, icon, gaps and
 * chevron on their own, so a change to one must be made in the others.
 */
#include "ui/kit/TandrelMenuPicker.h"

#include "ui/kit/ButtonSurface.h"
#include "ui/kit/DesktopWords.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitMenu.h"
#include "ui/kit/SymbolIcon.h"
#include "ui/kit/UiEnvironment.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>

namespace tandrel {

namespace {
constexpr qreal kSpacing = 5;
constexpr qreal kChevron = 9;
} // namespace

TandrelMenuPicker::TandrelMenuPicker(const QString& title, std::optional<QString> leadingIcon, TandrelControlSize size,
                                     bool expandToFill, std::function<void(QMenu*)> menuContent, QWidget* parent)
    : QToolButton(parent), title_(shownText(title)), leadingIcon_(std::move(leadingIcon)), size_(size),
      menuContent_(std::move(menuContent)), menu_(makeKitMenu(this))
{
    setText(menuText(title));
    // widthFor() and the eliding in paintEvent() both measure with this font; changing it alters
    // the width the button asks for.
    setFont(kitFont(bezelMetrics(size).fontSize));
    setPopupMode(QToolButton::InstantPopup);
    setMenu(menu_);
    // The signal comes just before the menu is shown, so the items added in the slot appear in
    // that same opening.
    connect(menu_, &QMenu::aboutToShow, this, &TandrelMenuPicker::rebuildMenu);
    setSizePolicy(expandToFill ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TandrelMenuPicker::setTitle(const QString& title)
{
    title_ = shownText(title);
    setText(menuText(title));
    // A new title may need another width, so the layout has to ask sizeHint() again; update()
    // repaints even if the size stays the same.
    updateGeometry();
    update();
}

void TandrelMenuPicker::rebuildMenu()
{
    // Without this the entries would pile up at each opening. It also deletes the actions that the
    // menu owns and no other widget shows, so the callback's owner must not keep pointers to them
    // between openings.
    menu_->clear();
    if (menuContent_)
        menuContent_(menu_);
}

qreal TandrelMenuPicker::leadingIconSize(TandrelControlSize size)
{
    switch (size) {
    case TandrelControlSize::large:
        return 13;
    case TandrelControlSize::regular:
        return 11.5;
    case TandrelControlSize::small:
        return 10.5;
    case TandrelControlSize::mini:
        return 9.5;
    }
    // Reached only by a value outside the four cases, which then gets the regular size.
    return 11.5;
}

QSize TandrelMenuPicker::sizeHint() const
{
    return QSize(widthFor(title_), qCeil(bezelMetrics(size_).height));
}

int TandrelMenuPicker::widthFor(const QString& title) const
{
    const BezelMetrics bezel = bezelMetrics(size_);
    const qreal lead = leadingIcon_ ? leadingIconSize(size_) + kSpacing : 0;
    // At the regular size a leading icon adds 11.5 + 5 = 16.5, and the gap and chevron add 5 + 9 =
    // 14. Rounding up keeps a lost fraction from eliding a title that should fit.
    return qCeil(bezel.horizontalPadding * 2 + lead + QFontMetricsF(font()).horizontalAdvance(shownText(title)) + kSpacing
                 + kChevron);
}

QSize TandrelMenuPicker::minimumSizeHint() const
{
    const BezelMetrics bezel = bezelMetrics(size_);
    const qreal lead = leadingIcon_ ? leadingIconSize(size_) + kSpacing : 0;
    // The 20 takes the place of the title's width, so a tight layout may shrink the button and let
    // the title elide.
    return QSize(qCeil(bezel.horizontalPadding * 2 + lead + kSpacing + kChevron + 20), qCeil(bezel.height));
}

void TandrelMenuPicker::paintEvent(QPaintEvent*)
{
    const UiTraits traits = UiEnvironment::traitsOf(this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const BezelMetrics bezel = bezelMetrics(size_);
    QPainter painter(this);
    beginKitPaint(painter, this);
    const QRectF frame(0, (height() - bezel.height) / 2, width(), bezel.height);
    paintBezel(painter, frame, ButtonLook::bordered, false, QColor(), palette, traits);
    qreal x = bezel.horizontalPadding;
    if (leadingIcon_) {
        const qreal iconSize = leadingIconSize(size_);
        SymbolIcon::paint(painter, *leadingIcon_, QRectF(x, frame.top(), iconSize, frame.height()), iconSize,
                          SymbolIcon::Weight::medium, palette.secondary);
        x += iconSize + kSpacing;
    }
    // The chevron is placed from the right edge and the title gets what is left between, so extra
    // width goes to the title.
    const qreal chevronLeft = width() - bezel.horizontalPadding - kChevron;
    const QRectF titleRect(x, frame.top(), chevronLeft - kSpacing - x, frame.height());
    painter.setPen(palette.primary);
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font()).elidedText(title_, Qt::ElideRight, titleRect.width()));
    SymbolIcon::paint(painter, QStringLiteral("chevron.up.chevron.down"),
                      QRectF(chevronLeft, frame.top(), kChevron, frame.height()), kChevron, SymbolIcon::Weight::semibold,
                      palette.secondary);
}

} // namespace tandrel
