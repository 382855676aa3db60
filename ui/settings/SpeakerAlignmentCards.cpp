/*
 * Builds the speaker alignment and total latency cards, with the step pills and status boxes
 * inside them. Data runs one way: refresh() takes a snapshot of the coordinator, syncCard() and
 * latencyCard() turn it into texts, tones and button models, and the widgets are set from those.
 * Clicks run the other way: buttons hand an AlignmentAction to perform(), which calls the
 * coordinator or the view and then asks for a new refresh. The action behind each large button is
 * stored at refresh and read at the click, so a button does what its latest title says. Animated
 * changes pass through CrossFade or revealBlock().
 */
#include "ui/settings/SpeakerAlignmentCards.h"

#include "capture/DSPProcessor.h"
#include "coordinator/StereoCoordinator.h"
#include "platform/dispatch/MainQueue.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitPalette.h"
#include "ui/kit/KitSymbol.h"
#include "ui/kit/KitText.h"
#include "ui/kit/Motion.h"
#include "ui/kit/SymbolIcon.h"
#include "ui/kit/TandrelButton.h"
#include "ui/kit/TandrelIsolatedLatencyReadoutCard.h"
#include "ui/kit/TandrelIsolatedManualDelaySection.h"
#include "ui/kit/TandrelSettingsIconBadge.h"
#include "ui/kit/TandrelSettingsToggleRow.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/settings/QtText.h"
#include "ui/settings/SettingsCapsule.h"
#include "ui/settings/SettingsCard.h"
#include "ui/settings/SettingsRefresh.h"
#include "ui/settings/SettingsReveal.h"
#include "ui/settings/SettingsSpinner.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/model/PermissionsStatus.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tandrel {

namespace {

// Shared by widthOf() and paintLook(), so the measured width and the painted dot change together.
constexpr qreal kPillDot = 5;

// Colour for the box's fill, which is painted directly; symbolRole() makes the same choice for the
// symbol, and a new tone needs a case in both.
QColor toneColor(StatusTone tone, const KitPalette& palette)
{
    switch (tone) {
    case StatusTone::accent:
        return palette.accent;
    case StatusTone::orange:
        return palette.orange;
    case StatusTone::green:
        return palette.green;
    }
    // Reached only by a value outside the enumerators above, which then gets the accent colour
    // just as it does in symbolRole().
    return palette.accent;
}

// Gives a role rather than a colour, since KitSymbol is set by role. Whatever is neither orange
// nor green becomes accent.
KitSymbol::Role symbolRole(StatusTone tone)
{
    return tone == StatusTone::orange ? KitSymbol::Role::orange
        : tone == StatusTone::green   ? KitSymbol::Role::green
                                      : KitSymbol::Role::accent;
}

// Copies the whole model onto the button at each refresh, so nothing of the previous state, such
// as a busy mark or a disabled look, is left over when the action changes.
void applyButton(TandrelButton* button, const AlignmentButton& model)
{
    button->setTitle(qText(model.title));
    button->setIcon(qText(model.icon));
    button->setVariant(model.variant);
    button->setBusy(model.busy);
    button->setEnabled(model.enabled);
    button->setSize(model.size);
}

// Header of both cards: badge, title (with an optional badge beside it) over a wrapping line,
// then at least 8 before the action button.
QWidget* cardHeader(const QString& symbol, const QString& title, QWidget* besideTitle, KitText* subtitle,
                    TandrelButton* action)
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new TandrelSettingsIconBadge(symbol, std::nullopt, false), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3); // 2.5
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(7);
    titleLine->addWidget(new KitText(title, kitFont(13.5, QFont::DemiBold), KitText::Role::primary));
    // Null means no badge: the title then stands alone, with the stretch after it keeping it to
    // the left.
    if (besideTitle)
        titleLine->addWidget(besideTitle, 0, Qt::AlignVCenter);
    titleLine->addStretch(1);
    texts->addLayout(titleLine);
    texts->addWidget(subtitle);
    // The stretch of 1 gives the texts all spare width, which pushes the action button to the
    // right edge.
    row->addLayout(texts, 1); // the row's spacing of 12 covers the spacer's minimum of 8
    row->addWidget(action, 0, Qt::AlignVCenter);
    return header;
}

// A block padded 14 left and right and 10 above and below, across the card.
QWidget* padded(QWidget* content)
{
    return settingsCardRow(content);
}

} // namespace

CalibrationStepPill::CalibrationStepPill(QWidget* parent) : QWidget(parent)
{
    // Fixed both ways, so the layout gives the pill exactly its sizeHint() and the capsule fits
    // its title.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CalibrationStepPill::show(const QString& title, StepPillState state, const std::optional<MotionCurve>& motion)
{
    // Each refresh calls this for all the pills, mostly with nothing new. Returning here keeps an
    // unchanged pill from starting a fade again.
    if (title_ == title && state_ == state)
        return;
    // The old look must be saved before title_ and state_ are overwritten below. While the fade
    // keeps its start, previous_ stays as it was, so the look already fading out is not swapped
    // for another one halfway.
    if (!fade_.keepsItsStart())
        previous_ = {title_, state_};
    title_ = title;
    state_ = state;
    // Told last, once both looks are in place: previous_ to fade from, title_ and state_ to fade
    // to.
    fade_.changed(motion);
}

// The active step is heavier, so a change of state alone can change the width of the same title.
// Measuring and painting both take the font from here.
QFont CalibrationStepPill::titleFont(StepPillState state)
{
    return kitFont(10.5, state == StepPillState::active ? QFont::DemiBold : QFont::Medium);
}

// Left padding, dot, gap, title and right padding: a title 40 wide gives 8 + 5 + 4 + 40 + 8 = 65.
// The same 8 and 4 are used in paintLook() and have to be changed there too.
qreal CalibrationStepPill::widthOf(const Look& look)
{
    return 8 + kPillDot + 4 + QFontMetricsF(titleFont(look.state)).horizontalAdvance(look.title) + 8;
}

QSize CalibrationStepPill::sizeHint() const
{
    const qreal width = widthOf({title_, state_});
    // During a fade the hint lies between the widths of the two looks, so the neighbouring pills
    // slide rather than jump. Rounding up keeps the last letter from being cut by a fraction of a
    // pixel.
    return QSize(qCeil(fade_.isRunning() ? fade_.mix(widthOf(previous_), width) : width),
                 qCeil(3.5 + QFontMetricsF(titleFont(state_)).height() + 3.5));
}

void CalibrationStepPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    // Hands over both looks as painters and leaves their blending to the fade. The current look is
    // put together from the members here, as only the old one is stored as a Look.
    fade_.paint(painter, [this](QPainter& p) { paintLook(p, previous_); },
                [this](QPainter& p) { paintLook(p, {title_, state_}); });
}

// Draws everything from `look` and not from the members, because during a fade it runs for the old
// look as well as the new one.
void CalibrationStepPill::paintLook(QPainter& painter, const Look& look) const
{
    const auto palette = UiEnvironment::paletteOf(this);
    QColor fill;
    QColor ink;
    switch (look.state) {
    case StepPillState::active:
        fill = palette.accent;
        ink = Qt::white;
        break;
    case StepPillState::completed:
        fill = withOpacity(palette.green, 0.2);
        ink = palette.green;
        break;
    case StepPillState::idle:
        fill = withOpacity(palette.primary, 0.08);
        ink = palette.secondary;
        break;
    }
    const QRectF area(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // Half the height as the radius makes both ends full half circles, at whatever height the font
    // gives.
    painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    // The dot spans x from 8 to 13 and is centred vertically: in a pill 21 high it runs from 8 to
    // 13 there too.
    const QRectF glyph(8, area.center().y() - kPillDot / 2, kPillDot, kPillDot);
    if (look.state == StepPillState::completed) {
        // The check needs more room than the dot, so its square grows by 2 on each side, from 5 to
        // 9. The title's start is still reckoned from the unenlarged glyph and so stays put when a
        // step completes.
        SymbolIcon::paint(painter, "checkmark", glyph.adjusted(-2, -2, 2, 2), 8.5, SymbolIcon::Weight::bold, ink);
    } else {
        // The idle dot takes 0.45 of the secondary colour's own alpha, so a colour that is already
        // translucent stays in proportion: an alpha of 0.6 gives 0.27.
        painter.setBrush(look.state == StepPillState::active ? QColor(Qt::white)
                                                             : withOpacity(palette.secondary, 0.45 * palette.secondary.alphaF()));
        painter.drawEllipse(glyph);
    }
    painter.setPen(ink);
    painter.setFont(titleFont(look.state));
    // The title starts at 13 + 4 = 17. Its rectangle runs to the pill's right edge, so the 8 of
    // right padding counted in widthOf() is left as slack after the text.
    painter.drawText(QRectF(glyph.right() + 4, 0, area.width() - glyph.right() - 4, area.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, look.title);
}

// Both forms of the box, progress and line, are built once here and then only switched and
// refilled. The initialisers rely on the order of the members in the class: progress_ and line_
// come before the texts, symbol and button that take them as parent.
AlignmentStatusBox::AlignmentStatusBox(std::function<void(AlignmentAction)> onAction, QWidget* parent)
    : QWidget(parent)
    , onAction_(std::move(onAction))
    , progress_(new QWidget(this))
    , progressText_(new KitText({}, kitFont(11), KitText::Role::secondary, true, progress_))
    , line_(new QWidget(this))
    , symbol_(new KitSymbol("checkmark.circle.fill", 12, SymbolIcon::Weight::semibold, KitSymbol::Role::green, line_))
    , lineText_(new KitText({}, kitFont(11.5, QFont::Medium), KitText::Role::primary, true, line_))
    , button_(new TandrelButton({}, {.size = TandrelControlSize::small}, [this] {
        // Looks at box_ at the time of the click, so the one button serves whichever action the
        // latest box carries and does nothing when that box has no button.
        if (box_.button && onAction_)
            onAction_(box_.button->action);
    }, line_))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(progress_);
    layout->addWidget(line_);

    auto* progress = new QVBoxLayout(progress_);
    progress->setContentsMargins(10, 10, 10, 10);
    progress->setSpacing(7);
    auto* steps = new QHBoxLayout;
    steps->setSpacing(6);
    // These four are the fixed set that showContents() fills by index.
    for (int i = 0; i < 4; ++i) {
        pills_.push_back(new CalibrationStepPill(progress_));
        steps->addWidget(pills_.back());
    }
    // Takes up the spare width, so the pills stay together on the left and the spinner sits at the
    // right edge.
    steps->addStretch(1);
    steps->addWidget(new SettingsSpinner(14, progress_));
    progress->addLayout(steps);
    progress->addWidget(progressText_);

    auto* line = new QHBoxLayout(line_);
    line->setContentsMargins(9, 9, 9, 9);
    line->setSpacing(8);
    line->addWidget(symbol_, 0, Qt::AlignVCenter);
    line->addWidget(lineText_, 1, Qt::AlignVCenter);
    line->addWidget(button_, 0, Qt::AlignVCenter);
    // Starts hidden, as no box has been given yet; the first show() with contents reveals it.
    QWidget::hide();
}

// Takes a box and a phase and hides QWidget's own show() by name; the widget's visibility is left
// to revealBlock(). For kind none the contents are not touched, so the box keeps its last words
// while it goes out.
void AlignmentStatusBox::show(const StatusBox& box, const AcousticCalibrationPhase& phase)
{
    box_ = box;
    const bool shown = box.kind != StatusBoxKind::none;
    if (shown)
        showContents(box, phase);
    // After the contents, so that a box comes in with them.
    revealBlock(this, shown, MotionCurve::spring(0.28, 0.85), RevealTransition::opacityMoveFromTop);
    // The fill comes from drawn_ in paintEvent(), so a change of tone alone needs a repaint asked
    // for here.
    update();
}

void AlignmentStatusBox::showContents(const StatusBox& box, const AcousticCalibrationPhase& phase)
{
    // A new phase changes the box on the calibration's spring: its steps and words cross-fade.
    const MotionCurve motion = MotionCurve::spring(0.28, 0.85);
    // Set only here, thus never to a box of kind none coming from show(); paintEvent() can go on
    // drawing the old tone while the box disappears.
    drawn_ = box;
    // Exactly one of the two forms is visible at a time.
    progress_->setVisible(box.kind == StatusBoxKind::progress);
    line_->setVisible(box.kind != StatusBoxKind::progress);
    if (box.kind == StatusBoxKind::progress) {
        const auto titles = stepTitles(box.lastStep);
        const auto states = stepPillStates(phase);
        // Indexes by pill, so titles and states must each hold at least as many entries as there
        // are pills, which is four.
        for (std::size_t i = 0; i < pills_.size(); ++i)
            pills_[i]->show(qText(titles[i]), states[i], motion);
        progressText_->setText(qText(box.text), motion);
    } else {
        symbol_->setSystemName(qText(box.symbol), motion);
        symbol_->setRole(symbolRole(box.tone), motion);
        lineText_->setText(qText(box.text), motion);
        lineText_->setRole(box.primaryText ? KitText::Role::primary : KitText::Role::secondary);
        lineText_->setTextFont(kitFont(11.5, box.mediumWeight ? QFont::Medium : QFont::Normal), motion);
        // The button is hidden, not removed, when a box has none, and is filled again by the next
        // box that brings one.
        button_->setVisible(box.button.has_value());
        if (box.button) {
            applyButton(button_, *box.button);
            // Overrides the enabled flag that applyButton() has just copied from the model, so it
            // has to come after that call: a button offered in a status line can be clicked.
            button_->setEnabled(true);
        }
    }
}

void AlignmentStatusBox::paintEvent(QPaintEvent*)
{
    // True until the first box with contents arrives; there is no tone to paint before that.
    if (drawn_.kind == StatusBoxKind::none)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto traits = UiEnvironment::traitsOf(this);
    const auto palette = UiEnvironment::paletteOf(this);
    painter.setPen(Qt::NoPen);
    // Uses drawn_ rather than box_, since box_ is already of kind none while the box goes out. The
    // opacity is the model's, with separate values for dark and light.
    painter.setBrush(withOpacity(toneColor(drawn_.tone, palette), traits.isDark ? drawn_.darkOpacity : drawn_.lightOpacity));
    painter.drawRoundedRect(QRectF(revealedFrame(this)), 9, 9);
}

// Builds both cards, then registers for refreshes and fills them. The cards get no parent here;
// they are handed out through alignmentCard() and latencyCard() to be placed. The callbacks hold a
// plain `this`, so this object must exist as long as the widgets can call back.
SpeakerAlignmentCards::SpeakerAlignmentCards(SettingsView& view, QObject* owner) : QObject(owner), view_(view)
{
    auto& coordinator = view_.coordinator();
    // Shared by both status boxes. The lambda has the method's name, hence the explicit `this->`
    // in its body.
    const auto perform = [this](AlignmentAction action) { this->perform(action); };

    // "Speaker Alignment".
    auto* alignment = new SettingsSectionCard("Speaker Alignment");
    // Reads syncAction_ when clicked, not now: the same button can start a run and later cancel
    // it, depending on what the last refresh stored.
    syncButton_ = new TandrelButton("Sync Audio", {.icon = "waveform", .size = TandrelControlSize::large,
                                                   .variant = TandrelButtonVariant::accent},
                                    [this] { this->perform(syncAction_.action); });
    syncSubtitle_ = new KitText({}, kitFont(11.5), KitText::Role::secondary, true);
    syncStatus_ = new AlignmentStatusBox(perform);
    auto* syncBlock = new QWidget;
    auto* syncLayout = new QVBoxLayout(syncBlock);
    syncLayout->setContentsMargins(0, 0, 0, 0);
    syncLayout->setSpacing(10);
    syncLayout->addWidget(cardHeader("waveform.badge.magnifyingglass", "Automatic Acoustic Sync", nullptr,
                                     syncSubtitle_, syncButton_));
    syncLayout->addWidget(syncStatus_);
    alignment->add(padded(syncBlock));
    alignment->add(settingsCardDivider());
    // Only the starting value is read here; refresh() sets the switch again from the coordinator,
    // so a change made elsewhere reaches it too.
    popoverToggle_ = settingsToggleRow("menubar.rectangle", "Show sync control in popover",
                                       "Pin speaker alignment for quick access.",
                                       coordinator.showAcousticSyncInPopover().get(), [this](bool on) {
                                           view_.coordinator().setShowAcousticSyncInPopover(on);
                                           view_.refresh().refreshNow();
                                       });
    alignment->add(settingsCardRow(popoverToggle_));
    alignment->add(settingsCardDivider());
    delaySection_ = new TandrelIsolatedManualDelaySection(coordinator.dsp(), [this] {
        view_.coordinator().resetInterSpeakerDelay();
    });
    alignment->add(padded(delaySection_));
    alignmentCard_ = alignment;

    // "Total Latency".
    auto* latency = new SettingsSectionCard("Total Latency");
    measureButton_ = new TandrelButton("Measure", {.icon = "waveform.path.ecg", .size = TandrelControlSize::large,
                                                   .variant = TandrelButtonVariant::accent},
                                       [this] { this->perform(measureAction_.action); });
    SettingsCapsule::Style badge;
    badge.fontSize = 10;
    badge.fontWeight = QFont::Bold;
    badge.fillOpacity = 0.18;
    measuredBadge_ = new SettingsCapsule("Estimated", SettingsCapsule::Tone::neutral, badge);
    latencyStatus_ = new AlignmentStatusBox(perform);
    // The readout asks for a breakdown by delay through the callback. It holds the coordinator
    // weakly, so the card does not keep it alive, and an empty breakdown is returned once it is
    // gone.
    readout_ = new TandrelIsolatedLatencyReadoutCard(
        coordinator.dsp(), false,
        [weak = std::weak_ptr<StereoCoordinator>(view_.services().coordinator)](float delay) {
            const auto coordinator = weak.lock();
            return coordinator ? coordinator->latencyReport(delay).breakdown() : LatencyBreakdown {};
        },
        [this](const QString& text) { copyMilliseconds(text); });
    auto* latencyBlock = new QWidget;
    auto* latencyLayout = new QVBoxLayout(latencyBlock);
    latencyLayout->setContentsMargins(0, 0, 0, 0);
    latencyLayout->setSpacing(10);
    latencyLayout->addWidget(cardHeader("film.stack", "End-to-End Delay", measuredBadge_,
        new KitText("For syncing video players such as VLC, IINA, or mpv.", kitFont(11.5), KitText::Role::secondary,
                    true),
        measureButton_));
    latencyLayout->addWidget(latencyStatus_);
    latencyLayout->addWidget(readout_);
    latency->add(padded(latencyBlock));
    latencyCard_ = latency;

    // Comes after all widgets exist, because refresh() uses them without checking for null. The
    // direct call that follows fills the cards at once instead of waiting for the next round.
    view_.refresh().add(this, [this] { refresh(); });
    refresh();
}

// Gathers everything in one place so that both cards are worked out from the same snapshot and
// cannot disagree about the phase within one refresh.
AlignmentInputs SpeakerAlignmentCards::inputs() const
{
    const auto& coordinator = view_.coordinator();
    AlignmentInputs inputs;
    inputs.phase = coordinator.calibrationPhase().get();
    inputs.isMeasuringLatencyOnly = coordinator.isMeasuringLatencyOnly().get();
    inputs.hasBothSpeakersSelected = coordinator.hasBothSpeakersSelected();
    inputs.canStartStreaming = coordinator.canStartStreaming();
    inputs.currentPairCalibration = coordinator.currentPairCalibration();
    inputs.preferredMicrophoneName = coordinator.preferredMicrophoneName().get();
    // The report is made for a given delay, so the one currently set in the DSP is passed in.
    inputs.latencyIsMeasured
        = coordinator.latencyReport(coordinator.dsp()->interSpeakerDelayMs.get()).isMeasured;
    return inputs;
}

void SpeakerAlignmentCards::refresh()
{
    const auto state = inputs();
    // Not const, because the status button may still be taken out below before the model reaches
    // the widgets.
    auto sync = tandrel::syncCard(state);
    // "Allow Microphone…" opens the desktop's page: not offered where it would open nothing.
    if (sync.status.button && sync.status.button->action == AlignmentAction::openMicrophonePane
        && !view_.canOpenSystemSettingsPane(permission_panes::microphone))
        sync.status.button.reset();
    syncSubtitle_->setText(qText(sync.subtitle));
    // Stored together with the button's new look, so that title and action always come from the
    // same model.
    syncAction_ = sync.action;
    applyButton(syncButton_, sync.action);
    syncStatus_->show(sync.status, state.phase);
    popoverToggle_->setOn(view_.coordinator().showAcousticSyncInPopover().get());

    // The qualification is needed: inside this class a bare latencyCard would find the accessor
    // that takes no arguments.
    const auto latency = tandrel::latencyCard(state);
    measureAction_ = latency.action;
    applyButton(measureButton_, latency.action);
    measuredBadge_->setText(qText(latency.badge), MotionCurve::spring(0.26, 0.85));
    measuredBadge_->setTone(latency.measured ? SettingsCapsule::Tone::green : SettingsCapsule::Tone::neutral,
                            MotionCurve::spring(0.26, 0.85));
    latencyStatus_->show(latency.status, state.phase);
    readout_->refresh();
}

// The single way from a click to the coordinator, for the large buttons and the status boxes of
// both cards. Cancelling is therefore the same call whichever card it comes from.
void SpeakerAlignmentCards::perform(AlignmentAction action)
{
    auto& coordinator = view_.coordinator();
    switch (action) {
    case AlignmentAction::startSync:
        coordinator.startAcousticCalibration();
        break;
    case AlignmentAction::cancel:
        coordinator.cancelAcousticCalibration();
        break;
    case AlignmentAction::startLatency:
        coordinator.startLatencyMeasurement();
        break;
    case AlignmentAction::openMicrophonePane:
        view_.openSystemSettingsPane(permission_panes::microphone);
        break;
    }
    // Runs after every action, so the buttons and boxes reflect the new state directly after the
    // click.
    view_.refresh().refreshNow();
}

// Passed to the readout as its copy callback. The flag and the readout's feedback are set together
// here and dropped together by the delayed block.
void SpeakerAlignmentCards::copyMilliseconds(const QString& text)
{
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    copiedLatencyFeedback_ = true;
    readout_->setCopiedFeedback(true);
    // Each copy schedules its own reset: the flag falls 1.8 s after the first of a quick pair.
    mainQueue().asyncAfter(kCopiedFeedback, [self = QPointer<SpeakerAlignmentCards>(this)] {
        if (!self)
            return;
        self->copiedLatencyFeedback_ = false;
        self->readout_->setCopiedFeedback(false);
    });
}

} // namespace tandrel
