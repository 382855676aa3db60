/*
 * Shows a calibration run as one row and turns its buttons into coordinator calls. render() maps
 * the coordinator's phase to a row state, shows the widgets that state needs and hands over to one
 * renderer, which sets the container, the texts and the action button's look. The buttons don't
 * touch the row themselves: a new phase appears at the next render(). One action button serves the
 * resting and failure rows, so the flags written while rendering decide what its click does.
 */
#include "ui/popover/AcousticSyncStrip.h"

#include "capture/DSPProcessor.h"
#include "coordinator/StereoCoordinator.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/OpenFailureMessage.h"
#include "ui/kit/TandrelTouchIconButton.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/popover/CapsuleButton.h"
#include "ui/popover/PopoverGlyph.h"
#include "ui/popover/PopoverPaint.h"
#include "ui/popover/PopoverSpinner.h"
#include "ui/popover/PopoverText.h"
#include "ui/popover/TwoStateFade.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QtMath>

namespace tandrel {

namespace {

constexpr qreal kRadius = 8.5;
// Two dots and the gap of 3 between them make 15 + 3 + 15 = 33, the width SideDots gives as its
// size hint. Change them together, or the "R" dot is cut off.
constexpr qreal kDot = 15;
constexpr qreal kStripSymbolSize = 11.5;
constexpr qreal kStripFailureSymbolSize = 11;

// One colour role serves both the text and, at 0.16, the fill behind it, so a caller picks a
// single colour for the badge.
CapsuleButton::Look badgeLook(const QString& text, ColorRole color)
{
    CapsuleButton::Look look;
    look.text = text;
    look.font = kitFont(10, QFont::DemiBold);
    look.fill = {color, 0.16};
    look.foreground = {color};
    look.paddingHorizontal = 6;
    look.paddingVertical = 1.5;
    return look;
}

// Handed to the icon buttons as a function, so the colour comes from the palette they pass in and
// isn't fixed at construction.
QColor secondaryOf(const KitPalette& palette) { return palette.secondary; }

} // namespace

// Fixed both ways, so the row's layout keeps the dots at their size hint and never stretches them.
SideDots::SideDots(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }

// Passing no side leaves both dots unlit.
void SideDots::setLitSide(std::optional<StereoChannelSide> side)
{
    lit_ = side;
    update();
}

void SideDots::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const qreal top = (height() - kDot) / 2;
    const std::pair<StereoChannelSide, QString> dots[] = {{StereoChannelSide::left, QStringLiteral("L")},
                                                          {StereoChannelSide::right, QStringLiteral("R")}};
    qreal x = 0;
    painter.setFont(kitFont(9, QFont::Bold, KitFontDesign::rounded));
    for (const auto& [side, letter] : dots) {
        // An empty optional equals neither side, so no separate check for "none" is needed.
        const bool lit = lit_ == side;
        const QRectF box(x, top, kDot, kDot);
        painter.setPen(Qt::NoPen);
        painter.setBrush(lit ? palette.accent : withOpacity(palette.primary, 0.1));
        painter.drawEllipse(box);
        painter.setPen(lit ? QColor(Qt::white) : palette.secondary);
        painter.drawText(box, Qt::AlignCenter, letter);
        x += kDot + 3;
    }
}

AcousticSyncStrip::AcousticSyncStrip(PopoverContext& context, Variant variant, QWidget* parent)
    : QWidget(parent), context_(context), variant_(variant), look_(stripContainerLook(StripContainer::plain, false)),
      spinner_(new PopoverSpinner(10, {ColorRole::secondary})),
      symbol_(new PopoverGlyph(QStringLiteral("waveform"), kStripSymbolSize, SymbolIcon::Weight::semibold, {ColorRole::secondary})),
      text_(new PopoverText({}, kitFont(11, QFont::Medium), {ColorRole::primary})),
      badge_(new CapsuleButton(badgeLook({}, ColorRole::green), false, {})), dots_(new SideDots()),
      action_(new CapsuleButton({}, true, [this] {
          // Both flags are read at the click, not when the button is made. recoveryOpensSettings_
          // keeps its value after the failure row is gone, so it counts only together with
          // actionIsRecovery_; otherwise a resting "Measure" could open the settings.
          if (!(actionIsRecovery_ && recoveryOpensSettings_))
              startVariantFlow();
          else if (context_.services.openSystemSettingsPane)
              context_.services.openSystemSettingsPane(kMicrophonePrivacyAddress, openFailureMessageOver(this));
      })),
      cancel_(new TandrelTouchIconButton(QStringLiteral("xmark"),
                                         {9.5, {}, {}, {20, 20}, true, 6, 36, QStringLiteral("Cancel calibration"),
                                          &secondaryOf, [](const KitPalette& p) { return withOpacity(p.primary, 0.08); }},
                                         [this] { context_.coordinator.cancelAcousticCalibration(); })),
      dismiss_(new TandrelTouchIconButton(QStringLiteral("xmark"),
                                          {9, {}, {}, {18, 18}, true, 6, 36, QStringLiteral("Dismiss"), &secondaryOf},
                                          [this] { context_.coordinator.dismissCalibrationBanner(); }))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    cancel_->setToolTip(QStringLiteral("Cancel"));
    dismiss_->setToolTip(QStringLiteral("Dismiss"));
    action_->setOnHoverChanged([this](bool hovered) {
        // The recovery button has a single look, so hovering it neither changes the shared state
        // nor asks for a redraw.
        if (actionIsRecovery_)
            return;
        context_.state.isHoveringSyncButton = hovered;
        context_.render();
    });

    // The widgets were created without a parent. Adding them to a layout installed on the strip
    // makes the strip their parent, which then deletes them.
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(spinner_);
    layout->addWidget(symbol_);
    layout->addWidget(text_);
    layout->addWidget(badge_);
    // Takes up spare width between the state on the left and the controls on the right.
    layout->addSpacerItem(new QSpacerItem(4, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(dots_);
    layout->addWidget(action_);
    layout->addWidget(cancel_);
    layout->addWidget(dismiss_);
}

// container_ is kept for paintEvent(), which picks the colours afresh; look_ gives the spacing and
// paddings here and is what containerLook() returns.
void AcousticSyncStrip::setContainer(StripContainer container)
{
    container_ = container;
    look_ = stripContainerLook(container, UiEnvironment::traitsOf(this).isDark);
    // The cast holds because the constructor installs a QHBoxLayout and nothing here replaces it.
    auto* box = static_cast<QHBoxLayout*>(layout());
    // The spacing loses its fraction while the paddings round up: 6.5 would become 6 as spacing
    // but 7 as padding.
    box->setSpacing(static_cast<int>(look_.spacing));
    // Whole pixels: the half-pixel paddings round up so the row keeps its height.
    const int h = qCeil(look_.paddingHorizontal);
    const int v = qCeil(look_.paddingVertical);
    box->setContentsMargins(h, v, h, v);
    update();
}

void AcousticSyncStrip::render(const std::optional<MotionCurve>& motion)
{
    const auto& phase = context_.coordinator.calibrationPhase().get();
    // Asked on every render, whatever the row, so a hover change is used up when it happens and
    // doesn't animate a later, unrelated redraw.
    const auto hoverMotion = hovering_.changed(context_.state.isHoveringSyncButton) ? std::optional(hoverFade())
                                                                                    : std::nullopt;
    rowState_ = stripRowState(phase);
    spinner_->setVisible(rowState_ == StripRowState::progress);
    symbol_->setVisible(rowState_ != StripRowState::progress);
    dots_->setVisible(rowState_ == StripRowState::progress && variant_ == Variant::pair);
    cancel_->setVisible(rowState_ == StripRowState::progress);
    dismiss_->setVisible(rowState_ == StripRowState::failure);
    action_->setVisible(rowState_ != StripRowState::progress);
    // Hidden first, then shown again by the resting renderers that have a badge to show. A badge
    // from an earlier row thus can't linger in a progress or failure row.
    badge_->setVisible(false);
    actionIsRecovery_ = rowState_ == StripRowState::failure;

    switch (rowState_) {
    case StripRowState::progress:
        renderProgress(phase, motion);
        break;
    case StripRowState::failure:
        // The dereference relies on stripRowState() answering failure only for a Failed phase. A
        // new phase mapped to that row would need its own handling here.
        renderFailure(*phase.as<AcousticCalibrationPhase::Failed>(), motion);
        break;
    case StripRowState::resting:
        variant_ == Variant::pair ? renderPairResting(phase, motion, hoverMotion) : renderSingleResting(motion, hoverMotion);
        break;
    }
}

void AcousticSyncStrip::renderProgress(const AcousticCalibrationPhase& phase, const std::optional<MotionCurve>& motion)
{
    setContainer(StripContainer::progress);
    // Only the pair variant words its text by phase; the single variant shows the same line for
    // the whole run.
    const QString text = variant_ == Variant::pair ? QString::fromStdString(pairProgressText(phase))
                                                   : QStringLiteral("Measuring latency\u2026");
    text_->setLook(text, kitFont(11, QFont::Medium), {ColorRole::primary}, motion);
    if (variant_ == Variant::pair)
        dots_->setLitSide(litSideDot(phase));
}

void AcousticSyncStrip::renderFailure(const AcousticCalibrationPhase::Failed& failure,
                                      const std::optional<MotionCurve>& motion)
{
    setContainer(StripContainer::failure);
    symbol_->setSymbol(QStringLiteral("exclamationmark.triangle.fill"), SymbolIcon::Weight::regular, {ColorRole::orange});
    // The symbol widget is shared with the resting rows, which is why they set their own size
    // again.
    symbol_->setSymbolSize(kStripFailureSymbolSize);
    text_->setLook(QString::fromStdString(failure.message), kitFont(10.5, QFont::Medium), {ColorRole::primary}, motion);
    // Where the desktop has no microphone page, a retry asks for the microphone again instead.
    const auto& canOpen = context_.services.canOpenSystemSettingsPane;
    // Settled before the look is built, because the title below and the click handler both read it
    // and so agree. With permission needed and canOpen answering false, it is false and the click
    // runs startVariantFlow(). Without a canOpen callback the page is assumed to exist.
    recoveryOpensSettings_ = failure.needsMicPermission && (!canOpen || canOpen(kMicrophonePrivacyAddress));

    CapsuleButton::Look look;
    look.text = QString::fromStdString(recoveryButtonTitle(recoveryOpensSettings_));
    look.font = kitFont(10.5, QFont::DemiBold);
    look.fill = {ColorRole::orange, 0.22};
    look.foreground = {ColorRole::orange};
    look.paddingHorizontal = 8;
    look.paddingVertical = 3.5;
    look.minimumHitTarget = {48, 34};
    action_->setLook(look);
    // Clears the tooltip a resting row left on the same button.
    action_->setToolTip({});
}

void AcousticSyncStrip::renderPairResting(const AcousticCalibrationPhase& phase, const std::optional<MotionCurve>& motion,
                                          const std::optional<MotionCurve>& hoverMotion)
{
    auto& coordinator = context_.coordinator;
    const auto calibration = coordinator.currentPairCalibration();
    // The wording, tints and badge are chosen in pairRestingLook() from plain values; the rest of
    // this method only applies them. A pair without a calibration passes no delay, which differs
    // from a delay of 0.
    const auto resting = pairRestingLook(
        {phase, calibration ? std::optional(calibration->effectiveDelayMs) : std::nullopt,
         coordinator.isMixedTransportPairSelected(), coordinator.dsp()->interSpeakerDelayMs.get()});
    setContainer(resting.container);
    // Back to 11.5 after a failure row, which sets 11.
    symbol_->setSymbolSize(kStripSymbolSize);
    symbol_->setSymbol(QString::fromStdString(resting.stateSymbol),
                       resting.stateSymbolSemibold ? SymbolIcon::Weight::semibold : SymbolIcon::Weight::regular,
                       resting.stateSymbolTint);
    text_->setLook(QString::fromStdString(resting.label), kitFont(11, resting.labelSemibold ? QFont::DemiBold : QFont::Medium),
                   resting.labelTint, motion);
    // The badge is optional here; without one it stays hidden, as render() left it.
    if (resting.badge) {
        badge_->setLook(badgeLook(QString::fromStdString(*resting.badge), resting.badgeColor));
        badge_->setVisible(true);
    }

    CapsuleButton::Look look;
    look.symbolName = QString::fromStdString(resting.buttonSymbol);
    look.symbolSize = 9.5;
    look.text = QString::fromStdString(resting.buttonTitle);
    look.font = kitFont(10.5, QFont::DemiBold);
    const bool dark = UiEnvironment::traitsOf(this).isDark;
    // An accent-filled button ignores hovering and has white text. Otherwise the fill follows the
    // hover state and the scheme.
    look.fill = resting.buttonAccentFilled ? Tint {ColorRole::accent}
                                           : stripButtonFill(context_.state.isHoveringSyncButton, dark);
    look.foreground = {resting.buttonAccentFilled ? ColorRole::white : ColorRole::primary};
    look.paddingHorizontal = 9;
    look.paddingVertical = 4;
    look.minimumHitTarget = {52, 34};
    // hoverMotion is empty unless the hover state has just changed, so other redraws pass the
    // button no motion.
    action_->setLook(look, hoverMotion);
    action_->setToolTip(QStringLiteral("Align Left & Right speakers via microphone"));
}

void AcousticSyncStrip::renderSingleResting(const std::optional<MotionCurve>& motion,
                                            const std::optional<MotionCurve>& hoverMotion)
{
    auto& coordinator = context_.coordinator;
    // The report takes the delay currently set in the DSP, read anew at each render.
    const auto report = coordinator.latencyReport(coordinator.dsp()->interSpeakerDelayMs.get());
    const auto resting = latencyRestingLook(report.isMeasured, report.totalAudioLatencyMs, report.copyableMillisecondsString);
    setContainer(StripContainer::plain);
    symbol_->setSymbolSize(kStripSymbolSize);
    symbol_->setSymbol(QStringLiteral("waveform.path.ecg"), SymbolIcon::Weight::semibold, resting.symbolTint);
    text_->setLook(QStringLiteral("Latency"), kitFont(10.5, QFont::Medium), {ColorRole::secondary}, motion);
    badge_->setLook(badgeLook(QString::fromStdString(resting.badge), resting.badgeColor));
    // Unlike the pair's row, this one has a badge whether or not a latency was measured.
    badge_->setVisible(true);

    CapsuleButton::Look look;
    look.symbolName = QStringLiteral("waveform");
    look.symbolSize = 9.5;
    look.text = QStringLiteral("Measure");
    look.font = kitFont(10, QFont::DemiBold);
    look.fill = stripButtonFill(context_.state.isHoveringSyncButton, UiEnvironment::traitsOf(this).isDark);
    look.foreground = {ColorRole::primary};
    look.paddingHorizontal = 8;
    look.paddingVertical = 4;
    look.minimumHitTarget = {56, 34};
    action_->setLook(look, hoverMotion);
    action_->setToolTip(QString::fromStdString(resting.buttonTooltip));
}

// Shared by the resting button and the retry after a failure, so a retry repeats the kind of run
// this variant starts.
void AcousticSyncStrip::startVariantFlow()
{
    if (variant_ == Variant::pair)
        context_.coordinator.startAcousticCalibration();
    else
        context_.coordinator.startLatencyMeasurement();
}

void AcousticSyncStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const bool dark = UiEnvironment::traitsOf(this).isDark;
    // The scheme may have changed since the last render: pick the opacities now.
    const auto look = stripContainerLook(container_, dark);
    const QRectF box(rect());
    fillRoundedRect(painter, box, kRadius, resolveTint(look.fill, palette));
    // Drawn after the fill so that the border lies on top of it.
    strokeRoundedRectInside(painter, box, kRadius, resolveTint(look.stroke, palette), look.strokeWidth);
}

} // namespace tandrel
