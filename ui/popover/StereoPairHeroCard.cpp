/*
 * Lays out the streaming card and keeps it in step with the coordinator. render() is the path from
 * state to screen: it reads the coordinator and the popover state, decides which motion applies,
 * and hands that motion to the children. Controls work the other way round, changing the
 * coordinator or the state inside context_.animated instead of touching the widgets. The panels
 * below the speaker columns are always in the layout, and render opens or closes them.
 */
#include "ui/popover/StereoPairHeroCard.h"

#include "coordinator/StereoCoordinator.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/Motion.h"
#include "ui/kit/TandrelTintedGlassPillButton.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/popover/AcousticSyncStrip.h"
#include "ui/popover/CapsuleButton.h"
#include "ui/popover/HeroOrbButton.h"
#include "ui/popover/OptionClickOverlay.h"
#include "ui/popover/PopoverText.h"
#include "ui/popover/RevealMotion.h"
#include "ui/popover/SpeakerColumn.h"
#include "ui/popover/StreamDetailsPanel.h"
#include "ui/popover/model/HeroCardModel.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tandrel {

namespace {

// Starting and stopping from the orb or the pill.
const MotionCurve kToggleSpring = MotionCurve::spring(0.28, 0.78);

// Gives the topology tag and the stream quality tag the same size and font; the quality tag adds
// its symbol and hit target afterwards.
CapsuleButton::Look tagLook(const QString& text, Tint fill, Tint border, Tint foreground)
{
    CapsuleButton::Look look;
    look.text = text;
    look.font = kitFont(8.5, QFont::Bold, KitFontDesign::rounded);
    look.fill = fill;
    look.border = border;
    look.borderWidth = 0.5;
    look.foreground = foreground;
    look.paddingHorizontal = 6;
    look.paddingVertical = 2;
    return look;
}

} // namespace

StereoPairHeroCard::StereoPairHeroCard(PopoverContext& context, QWidget* parent)
    : PopoverCard(parent), context_(context), orb_(new HeroOrbButton()),
      title_(new PopoverText(QStringLiteral("Tandrel"), kitFont(14, QFont::DemiBold), {ColorRole::primary})),
      topologyPill_(new CapsuleButton({}, false, {})), detailsToggle_(new CapsuleButton({}, true, [this] {
          // Only the flag changes here. In render, detailsOpen_ then notices the change and the
          // card's own spring takes the place of this one.
          context_.animated(MotionCurve::spring(0.25, 0.82),
                            [this] { context_.state.showStreamInfoStrip = !context_.state.showStreamInfoStrip; });
      })),
      status_(new PopoverText({}, kitFont(11), {ColorRole::secondary})),
      streamPill_(new TandrelTintedGlassPillButton(QStringLiteral("Stream"),
                                                   {{}, std::nullopt, TandrelControlSize::large, false, 40},
                                                   [this] {
                                                       // Has no check of its own: render disables the pill
                                                       // when streaming cannot be started or stopped, which
                                                       // blocks the click.
                                                       context_.animated(kToggleSpring,
                                                                         [this] { context_.coordinator.toggleStreaming(); });
                                                   })),
      left_(new SpeakerColumn(context, StereoChannelSide::left)),
      right_(new SpeakerColumn(context, StereoChannelSide::right)), details_(new StreamDetailsPanel(context)),
      pairStrip_(new AcousticSyncStrip(context, AcousticSyncStrip::Variant::pair)),
      singleStrip_(new AcousticSyncStrip(context, AcousticSyncStrip::Variant::single)),
      optionClick_(new OptionClickOverlay([this] { replayIntro(); }, this))
{
    connect(orb_, &QAbstractButton::clicked, this, [this] { toggleStreamingIfAllowed(); });
    optionClick_->watch(orb_);
    optionClick_->watch(title_);
    // Keeps the title at its own size, so the tags follow it directly and the stretch at the end
    // of the row takes the spare width.
    title_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout();
    header->setSpacing(10);
    header->addWidget(orb_, 0, Qt::AlignVCenter);
    auto* titleBlock = new QWidget();
    // The block takes what the orb and the pill leave; its status line is cut to fit.
    titleBlock->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* titleLayout = new QVBoxLayout(titleBlock);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(3);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(5);
    titleRow->addWidget(title_);
    titleRow->addWidget(topologyPill_);
    titleRow->addWidget(detailsToggle_);
    titleRow->addStretch(1);
    titleLayout->addLayout(titleRow);
    titleLayout->addWidget(status_);
    header->addWidget(titleBlock, 1, Qt::AlignVCenter);
    header->addWidget(streamPill_, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    auto* columns = new QHBoxLayout();
    columns->setSpacing(8);
    columns->addWidget(left_, 1);
    columns->addWidget(right_, 1);
    layout->addLayout(columns);

    // These three share the space below the columns; at most one of the two strips is open at a
    // time.
    layout->addWidget(details_);
    layout->addWidget(pairStrip_);
    layout->addWidget(singleStrip_);
}

// The orb is not disabled by render as the pill is, so the same condition is checked at the click.
// When it fails, the click does nothing.
void StereoPairHeroCard::toggleStreamingIfAllowed()
{
    if (context_.coordinator.canStartStreaming())
        context_.animated(kToggleSpring, [this] { context_.coordinator.toggleStreaming(); });
}

// The handler is optional, and without one the request is dropped.
void StereoPairHeroCard::replayIntro()
{
    if (const auto& replay = context_.coordinator.onRequestReplayIntro())
        replay();
}

void StereoPairHeroCard::render()
{
    auto& coordinator = context_.coordinator;
    // Read once and reused, so the orb, the pill, the tooltip and the tags all describe the same
    // moment.
    const bool streaming = coordinator.isStreaming().get();
    const bool connecting = coordinator.isConnecting().get();
    const auto& topology = coordinator.topologyState().get();

    // The card's springs, the stream state's before the details'; otherwise the gesture's motion.
    std::optional<MotionCurve> motion = context_.transaction;
    // changed() compares with the value of the last render and remembers the new one, so both
    // checks must run every time. As an else-if, a second change would go unrecorded and start its
    // spring one render too late. When both change, the later check wins and the 0.3 spring is
    // used.
    if (detailsOpen_.changed(context_.state.showStreamInfoStrip))
        motion = MotionCurve::spring(0.28, 0.82);
    if (streaming_.changed(streaming))
        motion = MotionCurve::spring(0.3, 0.82);

    orb_->setLook(heroOrbLook(topology, streaming), connecting, motion);
    // The orb and the pill do the same thing, so they share this tooltip.
    const auto tooltip = QString::fromStdString(streamButtonTooltip(streaming, connecting));
    orb_->setToolTip(tooltip);

    // Tags coming and going fade with the card's motion; a leaving one keeps its last look.
    const auto pill = tandrel::topologyPill(topology, coordinator.singleSpeakerMode().get());
    if (pill)
        topologyPill_->setLook(tagLook(QString::fromStdString(pill->text), pill->fill, pill->border, pill->textColor));
    fadeVisibility(topologyPill_, pill.has_value(), motion);

    // Needs both the user's option and a running stream. The details panel below depends on it
    // too.
    const bool showQuality = coordinator.showStreamQualityInMenuBar().get() && streaming;
    fadeVisibility(detailsToggle_, showQuality, motion);
    // The summary is read only while the tag is shown; a tag fading out keeps the text and colour
    // it had.
    if (showQuality) {
        const auto summary = coordinator.streamQualitySummary();
        const ColorRole color = summary.isLossless ? ColorRole::green : ColorRole::orange;
        auto look = tagLook(QString::fromStdString(summary.shortBadgeLabel), {color, 0.18}, Tint {color, 0.35}, {color});
        look.symbolName = QString::fromStdString(summary.symbolName);
        look.symbolSize = 8;
        look.symbolWeight = SymbolIcon::Weight::bold;
        look.spacing = 3;
        // Taller than the capsule by 4 above and below, so the toggle is easy to hit.
        look.minimumHitTarget = {0, QFontMetricsF(look.font).height() + 2 * look.paddingVertical + 8};
        detailsToggle_->setLook(look);
        detailsToggle_->setToolTip(context_.state.showStreamInfoStrip ? QStringLiteral("Hide stream details")
                                                                      : QStringLiteral("Stream quality & latency"));
    }
    status_->setText(QString::fromStdString(coordinator.statusBanner().get()), motion);

    streamPill_->setTitle(QString::fromStdString(streamButtonTitle(streaming, connecting)));
    const auto tint = heroPillTint(topology, streaming);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    // Orange is the one role mapped to its own colour; any other tint becomes the accent, and no
    // tint leaves the pill untinted.
    streamPill_->setTint(tint ? std::optional(*tint == ColorRole::orange ? palette.orange : palette.accent) : std::nullopt,
                         motion);
    streamPill_->setBusy(connecting);
    streamPill_->setEnabled(coordinator.canStartStreaming());
    streamPill_->setToolTip(tooltip);

    left_->render(motion);
    right_->render(motion);

    // The flag outlives the stream: stopping closes the panel, and the next stream opens it again
    // if the flag is still set.
    const bool showDetails = context_.state.showStreamInfoStrip && showQuality;
    // Filled before it is revealed, so it opens with current values. While closed it is not
    // updated, and revealVertically still runs so that it can close.
    if (showDetails)
        details_->render();
    revealVertically(details_, showDetails, motion);

    const bool hasLeft = coordinator.resolvedSpeaker(StereoChannelSide::left).has_value();
    const bool hasRight = coordinator.resolvedSpeaker(StereoChannelSide::right).has_value();
    // A result that is neither pair nor single leaves both strips closed.
    const auto strip = chooseStrip(coordinator.showAcousticSyncInPopover().get(), coordinator.calibrationPhase().get(),
                                   hasLeft, hasRight);
    // The slot's own springs, the phase's before the option's.
    auto stripMotion = motion;
    // Starts from the card's motion and replaces it for the strips alone, so a calibration step
    // does not change how the rest of the card moves. As above, both checks run every time; if
    // option and phase change together, the phase's 0.3 spring is used.
    if (syncOption_.changed(coordinator.showAcousticSyncInPopover().get()))
        stripMotion = MotionCurve::spring(0.28, 0.82);
    if (phase_.changed(coordinator.calibrationPhase().get()))
        stripMotion = MotionCurve::spring(0.3, 0.82);
    // Only the strip to be shown is rendered. One on its way out keeps its last contents while it
    // closes.
    if (strip == StripChoice::pair)
        pairStrip_->render(stripMotion);
    if (strip == StripChoice::single)
        singleStrip_->render(stripMotion);
    // Both calls use the same motion, so going from the single strip to the pair closes one while
    // the other opens.
    revealVertically(pairStrip_, strip == StripChoice::pair, stripMotion);
    revealVertically(singleStrip_, strip == StripChoice::single, stripMotion);
}

} // namespace tandrel
