/*
 * Shows a latency report as a total with a copy button and a row of breakdown labels. The delay
 * subscription and outside callers both go through refresh, which asks the owner's callback for a
 * report and stores the total in milliseconds_. That string then feeds the total label, the copy
 * action and the tooltip, so the three agree. The copied state only changes the button.
 */
#include "ui/kit/TandrelIsolatedLatencyReadoutCard.h"

#include "capture/DSPProcessor.h"
#include "ui/kit/IsolatedRowParts.h"
#include "ui/kit/IsolatedRowValues.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelBorderlessIconButton.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tandrel {

TandrelIsolatedLatencyReadoutCard::TandrelIsolatedLatencyReadoutCard(
    std::weak_ptr<DSPProcessor> dsp, bool copiedFeedback, std::function<LatencyBreakdown(float)> reportForDelay,
    std::function<void(const QString&)> onCopyMilliseconds, QWidget* parent)
    : QWidget(parent), dsp_(std::move(dsp)), copiedFeedback_(copiedFeedback),
      reportForDelay_(std::move(reportForDelay)), onCopyMilliseconds_(std::move(onCopyMilliseconds))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* box = new KitRoundedFill(9, neutralBoxFill, this);
    auto* boxLine = new QHBoxLayout(box);
    boxLine->setContentsMargins(12, 9, 12, 9);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new KitText("Audio", kitFont(11, QFont::Medium), KitText::Role::secondary, false, box));
    auto* totalLine = new QHBoxLayout;
    totalLine->setSpacing(6);
    total_ = new KitText("", kitFont(18, QFont::Bold), KitText::Role::primary, false, box);
    // The action reads milliseconds_ when clicked, so it copies the total of the latest refresh,
    // without the unit.
    copy_ = new TandrelBorderlessIconButton(
        "doc.on.doc", { .iconSize = 13.5, .hitTargetSize = 36, .accessibilityLabel = QString("Copy audio latency in milliseconds") },
        [this] {
            if (onCopyMilliseconds_)
                onCopyMilliseconds_(milliseconds_);
        },
        box);
    totalLine->addWidget(total_);
    totalLine->addWidget(copy_);
    texts->addLayout(totalLine);
    boxLine->addLayout(texts);
    boxLine->addStretch();
    column->addWidget(box);

    breakdown_ = new QHBoxLayout;
    breakdown_->setSpacing(8);
    // This stretch stays last and pushes the breakdown labels to the left; refresh inserts labels
    // in front of it.
    breakdown_->addStretch();
    column->addLayout(breakdown_);

    // Comes after the widgets are built, because refresh uses the labels, the button and the
    // breakdown layout.
    if (const auto processor = dsp_.lock())
        delaySubscription_ = processor->interSpeakerDelayMs.subscribe([this](float) { refresh(); });
    refresh();
}

// Leaves the report alone and redraws the button with the stored total.
void TandrelIsolatedLatencyReadoutCard::setCopiedFeedback(bool copiedFeedback)
{
    copiedFeedback_ = copiedFeedback;
    refreshCopyButton();
}

void TandrelIsolatedLatencyReadoutCard::refresh()
{
    const auto processor = dsp_.lock();
    // Without a DSP the owner is still asked, with a delay of 0; without a callback an empty
    // report is shown.
    const LatencyBreakdown report = reportForDelay_ ? reportForDelay_(processor ? processor->interSpeakerDelayMs.get() : 0.0f)
                                                    : LatencyBreakdown {};
    milliseconds_ = QString::fromStdString(IsolatedRowValues::latencyMilliseconds(report));
    total_->setText(milliseconds_ + " ms");

    const std::vector<std::string> items = IsolatedRowValues::latencyBreakdownItems(report);
    // Labels are reused, and only the surplus is deleted from the end: going from four items to
    // two deletes the last two and rewrites the rest. Deleting a widget also takes it out of its
    // layout.
    while (breakdownItems_.size() > items.size()) {
        delete breakdownItems_.back();
        breakdownItems_.pop_back();
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const QString text = QString::fromStdString(items[i]);
        if (i < breakdownItems_.size()) {
            breakdownItems_[i]->setText(text);
            continue;
        }
        auto* item = new KitText(text, kitFont(10.5), KitText::Role::secondary, false, this);
        // Index i equals the number of labels already present, so the new one lands after them and
        // before the stretch.
        breakdown_->insertWidget(int(i), item);
        breakdownItems_.push_back(item);
    }
    // The tooltip contains the total, so it has to follow each new report.
    refreshCopyButton();
}

void TandrelIsolatedLatencyReadoutCard::refreshCopyButton()
{
    copy_->setSystemName(copiedFeedback_ ? "checkmark" : "doc.on.doc");
    // Neither lambda captures anything, which lets both convert to the same function pointer type
    // for the conditional operator; adding a capture would stop this from compiling.
    copy_->setPaletteTint(copiedFeedback_ ? [](const KitPalette& palette) { return palette.green; }
                                          : [](const KitPalette& palette) { return palette.secondary; });
    copy_->setToolTip(copiedFeedback_ ? "Copied " + milliseconds_ : "Copy latency (" + milliseconds_ + ")");
}

QStringList TandrelIsolatedLatencyReadoutCard::breakdownTexts() const
{
    QStringList texts;
    for (const KitText* item : breakdownItems_)
        texts << item->text();
    return texts;
}

} // namespace tandrel
