/*
 * Lays out a modifier text and a row of media-key caps as child widgets, and paints only the
 * rounded fill behind them. The children are made once in the constructor and the key list is not
 * kept, so other keys need a new badge. The fill's colour is looked up on each paint, from the
 * palette and traits in force then.
 */
#include "ui/kit/TandrelMediaShortcutBadge.h"

#include "ui/kit/KitFont.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelMediaKeyCap.h"
#include "ui/kit/UiEnvironment.h"

#include <QHBoxLayout>
#include <QPainter>

namespace tandrel {

namespace {

constexpr qreal kRadius = 5.5;
constexpr qreal kCapFontSize = 11;

// Short texts keep their own width: an eliding text would ask for room for two ellipses.
KitText* fittedText(const QString& text, const QFont& font, KitText::Role role, QWidget* parent)
{
    auto* label = new KitText(text, font, role, false, parent);
    // Measured once: a text or font set on the label later would need a new fixed size.
    label->setFixedSize(label->sizeHint());
    return label;
}

} // namespace

TandrelMediaShortcutBadge::TandrelMediaShortcutBadge(const QString& modifierSymbol, bool includeShift,
                                                     std::vector<MacMediaKey> mediaKeys, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    row->addWidget(fittedText(modifierText(modifierSymbol, includeShift), kitFont(11.5, QFont::DemiBold),
                              KitText::Role::primary, this),
                   0, Qt::AlignVCenter);
    for (std::size_t i = 0; i < mediaKeys.size(); ++i) {
        // The slash goes before every cap but the first: three keys give two slashes, one key
        // gives none, and an empty list leaves the modifier text alone.
        if (i > 0)
            row->addWidget(fittedText(QStringLiteral("/"), kitFont(11, QFont::Medium), KitText::Role::secondary, this),
                           0, Qt::AlignVCenter);
        row->addWidget(new TandrelMediaKeyCap(mediaKeys[i], kCapFontSize, false, this), 0, Qt::AlignVCenter);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString TandrelMediaShortcutBadge::modifierText(const QString& modifierSymbol, bool includeShift)
{
    // The closing plus is added whatever the arguments are, so it also shows when no keys follow.
    return modifierSymbol + (includeShift ? QStringLiteral(" + ⇧ +") : QStringLiteral(" +"));
}

void TandrelMediaShortcutBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    const bool dark = UiEnvironment::traitsOf(this).isDark;
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(UiEnvironment::paletteOf(this).primary, dark ? 0.10 : 0.07));
    // Covers the whole widget, layout margins included. Qt paints a parent before its children, so
    // the texts and caps land on top of the fill.
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

} // namespace tandrel
