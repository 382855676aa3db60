#include "ui/kit/KitText.h"

#include "ui/kit/UiEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tandrel {

namespace {

QColor roleColor(KitText::Role role, const KitPalette& palette)
{
    switch (role) {
    case KitText::Role::primary:
        return palette.primary;
    case KitText::Role::secondary:
        return palette.secondary;
    case KitText::Role::red:
        return palette.red;
    case KitText::Role::orange:
        return palette.orange;
    case KitText::Role::green:
        return palette.green;
    }
    return palette.primary;
}

} // namespace

KitText::KitText(const QString& text, const QFont& font, Role role, bool wraps, QWidget* parent)
    : QWidget(parent), text_(text), font_(font), role_(role), wraps_(wraps)
{
    setFont(font);
    // A fixed height would cap a wrapping paragraph at its one-line hint in box layouts.
    QSizePolicy policy(QSizePolicy::Preferred, wraps ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(wraps);
    setSizePolicy(policy);
}

void KitText::setText(const QString& text)
{
    text_ = text;
    updateGeometry();
    update();
}

void KitText::setTextFont(const QFont& font)
{
    if (font_ == font)
        return;
    font_ = font;
    setFont(font);
    updateGeometry();
    update();
}

void KitText::setRole(Role role)
{
    role_ = role;
    update();
}

void KitText::setColor(std::optional<QColor> color)
{
    color_ = std::move(color);
    update();
}

QSize KitText::sizeHint() const
{
    const QFontMetricsF metrics(font_);
    return QSize(qCeil(metrics.horizontalAdvance(text_)), qCeil(metrics.height()));
}

QSize KitText::minimumSizeHint() const
{
    const QFontMetricsF metrics(font_);
    return QSize(wraps_ ? 0 : qCeil(metrics.horizontalAdvance(QStringLiteral("…")) * 2), qCeil(metrics.height()));
}

int KitText::heightForWidth(int width) const
{
    const QFontMetricsF metrics(font_);
    return qCeil(metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, text_).height());
}

void KitText::paintEvent(QPaintEvent*)
{
    const KitPalette palette = UiEnvironment::paletteOf(this);
    QPainter painter(this);
    painter.setFont(font_);
    painter.setPen(color_.value_or(roleColor(role_, palette)));
    if (wraps_) {
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_);
        return;
    }
    const QFontMetricsF metrics(font_);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(text_, Qt::ElideRight, width()));
}

} // namespace tandrel
