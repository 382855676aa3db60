/*
 * Builds the popover's column of sections and keeps it in step with the coordinator. Change
 * notices go through scheduleRender(), which merges them into one queued render(); gestures reach
 * the same render() directly through the shared context.
 */
#include "ui/popover/MenuBarContentView.h"

#include "capture/DSPProcessor.h"
#include "coordinator/CaptureControl.h"
#include "coordinator/DiscoveryControl.h"
#include "coordinator/ProcessMonitorControl.h"
#include "coordinator/StereoCoordinator.h"
#include "platform/dispatch/MainQueue.h"
#include "ui/kit/KitFocusRing.h"
#include "ui/kit/KitTabChain.h"
#include "ui/popover/AudioSourceCard.h"
#include "ui/popover/PopoverFooter.h"
#include "ui/popover/PopoverSoundControlCard.h"
#include "ui/popover/StereoPairHeroCard.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tandrel {

// `coordinator` must not be null: the context and the sound card take it by reference. Members are
// built in declaration order, so coordinator_ and context_ stand before the sections that use
// them.
MenuBarContentView::MenuBarContentView(std::shared_ptr<StereoCoordinator> coordinator, PopoverServices services,
                                       QWidget* parent)
    : QWidget(parent), coordinator_(std::move(coordinator)),
      context_ {*coordinator_, std::move(services), {}, [this] { render(); }, std::nullopt}, hero_(new StereoPairHeroCard(context_)),
      sound_(new PopoverSoundControlCard(coordinator_->dsp(), *coordinator_)), sources_(new AudioSourceCard(context_)),
      footer_(new PopoverFooter(context_))
{
    setObjectName(QStringLiteral("MenuBarContentView"));
    setFixedWidth(kWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    // The sections were made without a parent; adding them to this widget's layout makes them its
    // children, which is how the destructor finds them.
    layout->addWidget(hero_);
    layout->addWidget(sound_);
    layout->addWidget(sources_);
    layout->addWidget(footer_);
    new KitFocusRing(this);

    // Published values notify inside their change: each notice only asks for one redraw on the
    // main queue, where the values stand complete.
    auto schedule = [this](const auto&) { scheduleRender(); };
    auto& c = *coordinator_;
    subscriptions_.push_back(c.objectWillChange().subscribe([this] { scheduleRender(); }));
    subscriptions_.push_back(c.discovery().speakers().subscribe(schedule));
    subscriptions_.push_back(c.discovery().leftSpeakerID().subscribe(schedule));
    subscriptions_.push_back(c.discovery().rightSpeakerID().subscribe(schedule));
    subscriptions_.push_back(c.processMonitor().routingMode().subscribe(schedule));
    subscriptions_.push_back(c.processMonitor().visibleApps().subscribe(schedule));
    subscriptions_.push_back(c.processMonitor().selectedBundleIDs().subscribe(schedule));
    subscriptions_.push_back(c.processMonitor().singleAudioSourceMode().subscribe(schedule));
    subscriptions_.push_back(c.capture().isCapturing().subscribe(schedule));
    subscriptions_.push_back(c.dsp()->interSpeakerDelayMs.subscribe(schedule));
    render();
}

MenuBarContentView::~MenuBarContentView()
{
    // The sections go before the context they hold.
    subscriptions_.clear();
    // Left to QWidget's destructor, the children would be deleted only after the members, context_
    // included, were gone. The subscriptions are cleared first so that no notice arrives in
    // between.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

// Of five notices in a row, the first queues a redraw and the other four return at once.
void MenuBarContentView::scheduleRender()
{
    if (renderScheduled_)
        return;
    renderScheduled_ = true;
    // The view may be destroyed before the queue runs this block, so it holds a QPointer and not
    // `this`.
    MainQueue::shared().async([self = QPointer<MenuBarContentView>(this)] {
        if (!self)
            return;
        // Cleared before drawing, so that a change made during render() queues another redraw and
        // is not lost.
        self->renderScheduled_ = false;
        self->render();
    });
}

void MenuBarContentView::render()
{
    hero_->render();
    sound_->setShowBalanceInPopover(coordinator_->showBalanceInPopover().get());
    sources_->render();
    orderTabChainByLayout(this); // the source rows come and go
}

} // namespace tandrel
