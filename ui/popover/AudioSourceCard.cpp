#include "ui/popover/AudioSourceCard.h"

#include "coordinator/CaptureControl.h"
#include "coordinator/ProcessMonitorControl.h"
#include "coordinator/StereoCoordinator.h"
#include "ui/kit/KitFont.h"
#include "ui/popover/PopoverGlyph.h"
#include "ui/popover/PopoverText.h"
#include "ui/popover/RevealMotion.h"
#include "ui/popover/SourceRow.h"
#include "ui/popover/model/HoverSlot.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace tandrel {

namespace {
const MotionCurve kActionSpring = MotionCurve::spring(0.26, 0.82);
constexpr int kRowGap = 6;
} // namespace

AudioSourceCard::AudioSourceCard(PopoverContext& context, QWidget* parent)
    : PopoverCard(parent), context_(context),
      summary_(new PopoverText({}, kitFont(10.5, QFont::Medium), {ColorRole::live})), list_(new QVBoxLayout())
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    header->addWidget(new PopoverGlyph(QStringLiteral("waveform"), 11.5, SymbolIcon::Weight::semibold, {ColorRole::primary}));
    header->addWidget(new PopoverText(QStringLiteral("Audio Sources"), kitFont(11.5, QFont::DemiBold), {ColorRole::primary}));
    header->addStretch(1);
    summary_->setMinimumTextWidth(0, Qt::AlignRight); // flush right while two texts cross-fade
    header->addWidget(summary_);
    layout->addLayout(header);
    list_->setSpacing(0); // the gap above a row is the row's, so it opens and closes with it
    layout->addLayout(list_);
}

void AudioSourceCard::showEvent(QShowEvent* event)
{
    listUse_ = context_.coordinator.processMonitor().useApplicationList();
    PopoverCard::showEvent(event);
}

void AudioSourceCard::hideEvent(QHideEvent* event)
{
    listUse_.reset();
    PopoverCard::hideEvent(event);
}

void AudioSourceCard::render()
{
    auto& coordinator = context_.coordinator;
    auto& monitor = coordinator.processMonitor();
    const bool allAudio = monitor.routingMode().get() == AudioRoutingMode::allSystemAudio;
    const bool single = monitor.singleAudioSourceMode().get();
    // The card's spring for a new routing or source mode; otherwise the row action's.
    std::optional<MotionCurve> motion = context_.transaction;
    const bool singleChanged = singleSource_.changed(single);
    if (routingMode_.changed(monitor.routingMode().get()) || singleChanged)
        motion = MotionCurve::spring(0.3, 0.82);
    // The summary fades in and out with the card's motion, and a new one cross-fades while it shows.
    if (!allAudio)
        summary_->setText(QString::fromStdString(monitor.activeRoutingSummary()),
                          summary_->isHidden() ? std::nullopt : motion);
    fadeVisibility(summary_, !allAudio, motion);

    const auto models = sourceRows({monitor.routingMode().get(), coordinator.capture().isCapturing().get(),
                                    monitor.visibleApps().get(), monitor.selectedBundleIDs().get()});
    // Rows belong to an application: a row keeps its widget and contents while its application
    // stays listed, a new application's row opens at its place and a vanished one's closes where
    // it is, with the motion. One closing that comes back opens again from where it is.
    std::vector<SourceRow*> rows;
    rows.reserve(models.size());
    for (const auto& model : models) {
        const auto byID = [&model](SourceRow* row) { return row->model().id == model.id; };
        SourceRow* row = nullptr;
        if (auto kept = std::ranges::find_if(rows_, byID); kept != rows_.end()) {
            row = *kept;
            rows_.erase(kept);
        } else if (auto back = std::ranges::find_if(leaving_, byID); back != leaving_.end()) {
            row = *back;
            leaving_.erase(back);
        } else {
            row = makeRow();
            row->hide();
        }
        // Right below the row above it in the list, above any closing there.
        const auto below = [&] { return rows.empty() ? 0 : list_->indexOf(rows.back()) + 1; };
        if (list_->indexOf(row) < below()) {
            list_->removeWidget(row);
            list_->insertWidget(below(), row);
        }
        row->setContentsMargins(0, rows.empty() ? 0 : kRowGap, 0, 0);
        revealVertically(row, true, motion);
        rows.push_back(row);
    }
    // A row may be the one whose click or hover asked for this redraw: it goes once that returns.
    for (SourceRow* row : rows_) {
        revealVertically(row, false, motion);
        leaving_.push_back(row);
    }
    rows_ = std::move(rows);
    // Closed rows go; one closing still goes at a redraw after it closed.
    std::erase_if(leaving_, [](SourceRow* row) {
        if (!row->isHidden())
            return false;
        row->deleteLater();
        return true;
    });
    for (std::size_t i = 0; i < models.size(); ++i)
        rows_[i]->setModel(models[i], single, context_.state.hoveredSourceID == models[i].id, motion);
}

SourceRow* AudioSourceCard::makeRow()
{
    auto* row = new SourceRow();
    // The actions read the row's model when they run.
    row->setActions({[this, row] {
                         context_.animated(kActionSpring, [this, model = row->model()] {
                             if (model.isAllAudio)
                                 context_.coordinator.userSelectAllSystemAudio();
                             else
                                 context_.coordinator.userToggleAppSelection(model.id);
                         });
                     },
                     // The switch flipped itself; the redraw puts it back on what the model says.
                     [this, row](bool on) {
                         context_.animated(kActionSpring, [this, on, model = row->model()] {
                             if (model.isAllAudio)
                                 context_.coordinator.userToggleAllSystemAudioSwitch(on);
                             else
                                 context_.coordinator.userToggleAppSelection(model.id);
                         });
                     },
                     [this, row](bool entered) {
                         hoverChanged(context_.state.hoveredSourceID, row->model().id, entered);
                         context_.render();
                     }});
    return row;
}

} // namespace tandrel
