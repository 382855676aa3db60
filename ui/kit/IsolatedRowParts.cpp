/*
 * Small parts for rows tied to a DSP: a filled background, a header line, a framed badge and a
 * slider binding. The widgets are handed to Qt parents, while the binding is three closures that
 * each lock the weak DSP pointer on every call, so they may outlive both the row and the DSP.
 */
#include "ui/kit/IsolatedRowParts.h"

#include "capture/DSPProcessor.h"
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
    // The fill is asked for its colour at each paint, so a scheme change needs only a repaint. It
    // must hold a callable, as an empty one throws here.
    painter.setBrush(fill_(UiEnvironment::traitsOf(this), UiEnvironment::paletteOf(this)));
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

QColor neutralBoxFill(const UiTraits& traits, const KitPalette& palette)
{
    return withOpacity(palette.primary, traits.isDark ? 0.05 : 0.035);
}

QHBoxLayout* isolatedRowHeader(QWidget* owner, const QString& systemName, const QString& title)
{
    // The layout has no parent yet: the caller must put it into one, while the badge and title
    // already belong to `owner`.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new TandrelSettingsIconBadge(systemName, std::nullopt, false, owner));
    header->addWidget(new KitText(title, kitFont(13, QFont::DemiBold), KitText::Role::primary, false, owner));
    header->addStretch();
    return header;
}

SliderBinding dspSliderBinding(std::weak_ptr<DSPProcessor> dsp, Published<float> DSPProcessor::*setting,
                               std::function<double(float)> read,
                               std::function<void(DSPProcessor&, double)> write)
{
    return {
        .get = [dsp, setting, read] {
            const auto processor = dsp.lock();
            // The locked pointer lives until read returns, so the DSP can't vanish halfway.
            return processor ? read(((*processor).*setting).get()) : 0.0;
        },
        .set = [dsp, write](double value) {
            if (const auto processor = dsp.lock())
                write(*processor, value);
        },
        .observe = [dsp, setting](std::function<void()> notice) {
            const auto processor = dsp.lock();
            // The published value is dropped: a listener that wants it calls get, which applies
            // `read`. With the DSP gone there is nothing to watch and the subscription is a
            // default one.
            return processor ? ((*processor).*setting).subscribe([notice](float) { notice(); }) : Subscription();
        },
    };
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
