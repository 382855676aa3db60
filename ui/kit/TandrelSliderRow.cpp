/*
 * Lays out a titled slider as a column of two rows: the header above, the slider with its optional
 * side views below. The slider works on the binding it is given, and the readout is separate text
 * that changes only through setReadout(). All the layout is done once, in the constructor.
 */
#include "ui/kit/TandrelSliderRow.h"

#include "ui/kit/KitFont.h"
#include "ui/kit/KitSymbol.h"
#include "ui/kit/KitText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tandrel {

// The readout and the slider are created first, as children of the row, and placed in the layouts
// afterwards. Only doubleClickReset is moved out of the options; the body still reads the others.
TandrelSliderRow::TandrelSliderRow(const QString& title, const QString& readoutText, std::optional<QColor> readoutColor,
                                   SliderBinding value, TandrelFluidSliderSpring::Range range, Options options,
                                   QWidget* parent)
    : QWidget(parent),
      readout_(new KitText(readoutText, kitFont(12, QFont::Medium), KitText::Role::secondary, false, this)),
      slider_(new TandrelFluidSlider(std::move(value), range,
                                     { .controlSize = options.controlSize,
                                       .onDoubleClickReset = std::move(options.doubleClickReset) },
                                     this))
{
    readout_->setColor(std::move(readoutColor));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 3, 0, 3);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    if (options.systemImage) {
        // A label with an icon: the symbol at the title's size, then the title.
        auto* label = new QHBoxLayout;
        label->setSpacing(6);
        label->addWidget(new KitSymbol(*options.systemImage, 13, SymbolIcon::Weight::semibold, KitSymbol::Role::primary, this));
        label->addWidget(new KitText(title, kitFont(13, QFont::DemiBold), KitText::Role::primary, false, this));
        header->addLayout(label);
    } else {
        header->addWidget(new KitText(title, kitFont(13, QFont::DemiBold), KitText::Role::primary, false, this));
    }
    // Takes the spare width, which pushes the accessory and the readout to the trailing edge.
    header->addStretch();
    if (options.headerAccessory)
        header->addWidget(options.headerAccessory);
    header->addWidget(readout_);
    column->addLayout(header);

    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    if (options.leading)
        line->addWidget(options.leading);
    // Stretch 1 gives the slider the width that the side views leave.
    line->addWidget(slider_, 1);
    if (options.trailing)
        line->addWidget(options.trailing);
    // A layout can't be given a minimum height of its own, so the line sits in a widget that can.
    // That widget becomes the parent of the slider and the side views.
    auto* lineBox = new QWidget(this);
    lineBox->setLayout(line);
    // Set explicitly because a widget's top layout otherwise takes the style's default margins.
    line->setContentsMargins(0, 0, 0, 0);
    lineBox->setMinimumHeight(32);
    column->addWidget(lineBox);
}

void TandrelSliderRow::setReadout(const QString& text, std::optional<QColor> color)
{
    readout_->setText(text);
    readout_->setColor(std::move(color));
}

} // namespace tandrel
