/*
 * Lays out the balance row and ties its three live parts to one DSP value. The slider reads and
 * writes the balance through its binding, while the readout and the centre button are updated by
 * refresh, which runs once at construction and again on each balance notice. The row keeps no copy
 * of the balance.
 */
#include "ui/kit/TandrelIsolatedBalanceRow.h"

#include "capture/DSPProcessor.h"
#include "ui/kit/IsolatedRowParts.h"
#include "ui/kit/IsolatedRowValues.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelButton.h"
#include "ui/kit/TandrelFluidSlider.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace tandrel {

namespace {

// The balance is stored as a float and compared as a double, so a value such as 0.3 does not come
// back exactly; the tolerance keeps such a difference from causing another write.
constexpr double kSameBalance = 0.0001;

SliderBinding balanceBinding(std::weak_ptr<DSPProcessor> dsp)
{
    return dspSliderBinding(dsp, &DSPProcessor::balance, [](float balance) { return double(balance); },
                            [](DSPProcessor& processor, double value) {
                                if (std::abs(double(processor.balance.get()) - value) > kSameBalance)
                                    processor.balance = float(value);
                            });
}

} // namespace

// The binding is built from dsp_, because the dsp argument has been moved from by then.
// onResetCenter is copied into both the button and the slider.
TandrelIsolatedBalanceRow::TandrelIsolatedBalanceRow(std::weak_ptr<DSPProcessor> dsp,
                                                     std::function<void()> onResetCenter, QWidget* parent)
    : QWidget(parent), dsp_(std::move(dsp)),
      readout_(new KitText("", kitFont(12, QFont::Medium), KitText::Role::secondary, false, this)),
      center_(new TandrelButton("Center", { .icon = "scope", .size = TandrelControlSize::small }, onResetCenter, this)),
      slider_(new TandrelFluidSlider(balanceBinding(dsp_), { -1, 1 },
                                     { .snapTransform = IsolatedRowValues::balanceSnap,
                                       .onDoubleClickReset = onResetCenter },
                                     this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 3, 0, 3);
    column->setSpacing(8);
    QHBoxLayout* header = isolatedRowHeader(this, "dial.medium.fill", "Balance");
    header->addWidget(center_);
    header->addWidget(readout_);
    column->addLayout(header);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    line->addWidget(framedChannelBadge("L", this));
    line->addWidget(slider_, 1);
    line->addWidget(framedChannelBadge("R", this));
    column->addLayout(line);

    // If the DSP is already gone there is nothing to subscribe to, and the row stays at what the
    // refresh below shows.
    if (const auto processor = dsp_.lock())
        balanceSubscription_ = processor->balance.subscribe([this](float) { refresh(); });
    refresh();
}

// A missing DSP reads as balance 0, the centre.
void TandrelIsolatedBalanceRow::refresh()
{
    const auto processor = dsp_.lock();
    const float balance = processor ? processor->balance.get() : 0.0f;
    readout_->setText(QString::fromStdString(IsolatedRowValues::balanceReadout(balance)));
    center_->setVisible(IsolatedRowValues::showsCenterButton(balance));
}

} // namespace tandrel
