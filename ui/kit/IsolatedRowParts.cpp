#include "ui/kit/IsolatedRowParts.h"

#include "ui/kit/ChannelCircleBadge.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelSettingsIconBadge.h"
#include "ui/kit/UiEnvironment.h"

#include <QHBoxLayout>
#include <QPainter>

namespace tandrel {

KitRoundedFill::KitRoundedFill(qreal radius, Fill fill, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(std::move(fill))
{
}

void KitRoundedFill::setFill(Fill fill)
{
    fill_ = std::move(fill);
    update();
}

void KitRoundedFill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_(UiEnvironment::traitsOf(this), UiEnvironment::paletteOf(this)));
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

QColor neutralBoxFill(const UiTraits& traits, const KitPalette& palette)
{
    return withOpacity(palette.primary, traits.isDark ? 0.05 : 0.035);
}

QHBoxLayout* isolatedRowHeader(QWidget* owner, const QString& systemName, const QString& title)
{
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new TandrelSettingsIconBadge(systemName, std::nullopt, false, owner));
    header->addWidget(new KitText(title, kitFont(13, QFont::DemiBold), KitText::Role::primary, false, owner));
    header->addStretch();
    return header;
}

QWidget* framedChannelBadge(const QString& letter, QWidget* parent)
{
    auto* frame = new QWidget(parent);
    frame->setFixedSize(30, 30);
    auto* centre = new QHBoxLayout(frame);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(new ChannelCircleBadge(letter, 18, frame), 0, Qt::AlignCenter);
    return frame;
}

} // namespace tandrel
