/*
 * Builds five stacked cards of controls once and afterwards keeps them in step with the
 * coordinator. Control runs in a loop: a switch, button or source row calls the coordinator and
 * then asks for a refresh, and refresh() reads the coordinator's state back into the widgets, so
 * the tab shows what was accepted and not what was clicked. The volume and balance rows stand
 * outside that loop and work from the DSP they are given. The last stream state and source list
 * shown are remembered, because comparing them with the new ones decides what moves and what is
 * left alone.
 */
#include "ui/settings/MixerTab.h"

#include "coordinator/CaptureControl.h"
#include "coordinator/ProcessMonitorControl.h"
#include "coordinator/StereoCoordinator.h"
#include "ui/kit/ChannelCircleBadge.h"
#include "ui/kit/DisplayLinkVUMeterBar.h"
#include "ui/kit/IsolatedRowParts.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitPalette.h"
#include "ui/kit/Motion.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelButton.h"
#include "ui/kit/TandrelIsolatedBalanceRow.h"
#include "ui/kit/TandrelIsolatedVolumeRow.h"
#include "ui/kit/TandrelSettingsIconBadge.h"
#include "ui/kit/TandrelSettingsToggleRow.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/settings/QtText.h"
#include "ui/settings/SettingsCard.h"
#include "ui/settings/SettingsRefresh.h"
#include "ui/settings/SettingsReveal.h"
#include "ui/settings/SettingsSourceRow.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/TabLayout.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace tandrel {

MixerTab::MixerTab(SettingsView& view, QWidget* parent)
    : QWidget(parent), view_(view)
{
    auto* container = SettingsTabScrollContainer::fill(this);
    // The order of these calls is also the order of toggles_: one switch from the quality card,
    // two from the volume card, three from the routing card. Moving a card changes what toggles()
    // returns at each index.
    container->addBlock(streamCard());
    container->addBlock(qualityCard());
    container->addBlock(volumeCard());
    container->addBlock(routingCard());
    container->addBlock(sourcesCard());
    // The builders must have run by now: refresh() uses the labels, meters, blocks and the source
    // layout they create without testing the pointers.
    view_.refresh().add(this, [this] { refresh(); });
    refresh();
}

// The banner and channel labels start empty and the button's title is provisional; the first
// refresh() fills in all of them from the stream model.
SettingsSectionCard* MixerTab::streamCard()
{
    auto* card = new SettingsSectionCard(QStringLiteral("Stream"));
    auto* status = new QWidget;
    auto* statusRow = plainRow(status, 12);
    streamBadge_ = new TandrelSettingsIconBadge(QStringLiteral("hifispeaker.2"), std::nullopt, false, status);
    statusRow->addWidget(streamBadge_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new KitText(QStringLiteral("Playback"), kitFont(13.5, QFont::DemiBold), KitText::Role::primary,
                                 false, status));
    banner_ = new KitText({}, kitFont(11.5), KitText::Role::secondary, false, status);
    texts->addWidget(banner_);
    statusRow->addLayout(texts, 1);
    TandrelButton::Options options;
    options.size = TandrelControlSize::large;
    options.variant = TandrelButtonVariant::accent;
    // The refresh follows the toggle at once, so title, tint and enabled state are read back from
    // the coordinator in the same click.
    streamButton_ = new TandrelButton(QStringLiteral("Stream"), options, [this] {
        view_.coordinator().toggleStreaming();
        view_.refresh().refreshNow();
    }, status);
    statusRow->addWidget(streamButton_, 0, Qt::AlignVCenter);
    card->add(settingsCardRow(status));
    card->add(settingsCardDivider());

    auto* channels = new QWidget;
    auto* channelRow = plainRow(channels, 16);
    for (bool left : {true, false}) {
        auto* column = new QWidget(channels);
        auto* stack = new QVBoxLayout(column);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(6);
        auto* head = new QHBoxLayout;
        head->setSpacing(6);
        head->addWidget(new ChannelCircleBadge(left ? QStringLiteral("L") : QStringLiteral("R"), 18, column));
        auto* label = new KitText({}, kitFont(12, QFont::Medium), KitText::Role::primary, false, column);
        head->addWidget(label, 1);
        stack->addLayout(head);
        // The scaling setting read here is just the starting value. refresh() hands the meter a
        // new level source made with the current setting, so flipping the switch needs no new
        // meter.
        auto* meter = new DisplayLinkVUMeterBar(view_.coordinator().dsp(),
                                                left ? StereoChannelSide::left : StereoChannelSide::right, false,
                                                std::nullopt, view_.coordinator().scaleVUMeterToSpeakerVolume().get(),
                                                column);
        meter->setFixedHeight(6);
        stack->addWidget(meter);
        // Equal stretch lets the two channels share the width evenly, whatever the length of their
        // speaker names.
        channelRow->addWidget(column, 1);
        (left ? leftLabel_ : rightLabel_) = label;
        (left ? leftMeter_ : rightMeter_) = meter;
    }
    card->add(settingsCardRow(channels));
    return card;
}

// Both the format block and the placeholder are added to the card; showQuality() then reveals one
// and hides the other, depending on whether there is a live format.
SettingsSectionCard* MixerTab::qualityCard()
{
    auto* card = new SettingsSectionCard(QStringLiteral("Audio Quality"));
    formatBlock_ = new QWidget;
    auto* block = new QVBoxLayout(formatBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(0);
    auto* format = new QWidget;
    auto* formatRow = plainRow(format, 12);
    formatBadge_ = new TandrelSettingsIconBadge(QStringLiteral("waveform"), std::nullopt, false, format);
    formatRow->addWidget(formatBadge_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(kTextSpacing);
    auto* headlineRow = new QHBoxLayout;
    headlineRow->setSpacing(7);
    // The fill takes its colour from the pill's text role, so the two can't disagree: orange text
    // gets an orange ground, other roles a green one, both at 0.18 opacity. pill_ is still null
    // when this closure is made, hence the test.
    auto* pillFill = new KitRoundedFill(8, [this](const UiTraits&, const KitPalette& palette) {
        return withOpacity(pill_ && pill_->role() == KitText::Role::orange ? palette.orange : palette.green, 0.18);
    });
    auto* pillLayout = plainRow(pillFill, 0);
    pillLayout->setContentsMargins(7, 2, 7, 2);
    QFont pillFont = kitFont(10, QFont::Bold);
    pillFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    pill_ = new KitText({}, pillFont, KitText::Role::primary, false, pillFill);
    pillLayout->addWidget(pill_);
    // The fixed policy holds the pill to the size of its text, and the headline beside it takes
    // the remaining width.
    pillFill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    headlineRow->addWidget(pillFill, 0, Qt::AlignVCenter);
    headline_ = new KitText({}, kitFont(13.5, QFont::DemiBold), KitText::Role::primary, false, format);
    headlineRow->addWidget(headline_, 1);
    texts->addLayout(headlineRow);
    detail_ = new KitText({}, kitFont(11.5), KitText::Role::secondary, true, format);
    texts->addWidget(detail_);
    formatRow->addLayout(texts, 1);
    block->addWidget(settingsCardRow(format));
    // The codec chips get a block of their own so that they can come and go while the format row
    // above stays. showFormat() empties and refills codecRow_.
    codecBlock_ = new QWidget;
    codecRow_ = new QVBoxLayout(codecBlock_);
    codecRow_->setContentsMargins(0, 0, 0, 0);
    codecRow_->setSpacing(0);
    block->addWidget(codecBlock_);
    card->add(formatBlock_);

    auto* placeholder = new QWidget;
    auto* placeholderRow = plainRow(placeholder, 12);
    placeholderRow->addWidget(new TandrelSettingsIconBadge(QStringLiteral("waveform"), std::nullopt, false, placeholder));
    placeholderRow->addWidget(new KitText(QStringLiteral("Start streaming to inspect live format."), kitFont(12),
                                          KitText::Role::secondary, false, placeholder),
                              1);
    placeholder_ = settingsCardRow(placeholder); // hidden with its row's insets
    card->add(placeholder_);
    card->add(settingsCardDivider());
    // Capturing this local reference by reference binds the closures below to the coordinator
    // itself, not to the local name, so they stay usable after the function returns for as long as
    // the coordinator lives.
    StereoCoordinator& coordinator = view_.coordinator();
    toggle(card, "menubar.rectangle", "Show quality badge in popover", "Display the active format tag while streaming.",
           [&coordinator] { return coordinator.showStreamQualityInMenuBar().get(); },
           [&coordinator](bool on) { coordinator.setShowStreamQualityInMenuBar(on); });
    return card;
}

// The volume and balance rows are not in bindings_, so refresh() leaves them alone, and their
// callbacks ask for no refresh. The two switches go through toggle() like those of the other
// cards.
SettingsSectionCard* MixerTab::volumeCard()
{
    auto* card = new SettingsSectionCard(QStringLiteral("Volume & Balance"));
    StereoCoordinator& coordinator = view_.coordinator();
    // No on-screen volume display from the settings window.
    card->add(settingsCardRow(new TandrelIsolatedVolumeRow(
        coordinator.dsp(), [this](float step) { view_.coordinator().adjustVolume(step, false); })));
    card->add(settingsCardDivider());
    card->add(settingsCardRow(
        new TandrelIsolatedBalanceRow(coordinator.dsp(), [this] { view_.coordinator().resetBalanceToCenter(); })));
    card->add(settingsCardDivider());
    toggle(card, "dial.medium", "Show balance in popover", "Display the L/R slider below volume.",
           [&coordinator] { return coordinator.showBalanceInPopover().get(); },
           [&coordinator](bool on) { coordinator.setShowBalanceInPopover(on); });
    card->add(settingsCardDivider());
    toggle(card, "waveform.path", "Scale VU meter to speaker volume", "Match VU meter levels to speaker volume.",
           [&coordinator] { return coordinator.scaleVUMeterToSpeakerVolume().get(); },
           [&coordinator](bool on) { coordinator.setScaleVUMeterToSpeakerVolume(on); });
    return card;
}

SettingsSectionCard* MixerTab::routingCard()
{
    auto* card = new SettingsSectionCard(QStringLiteral("Source Routing"));
    // showSources() reads the same flag. Flipping it therefore updates the source rows with the
    // other kind of control even when the list of sources is unchanged.
    toggle(card, "circle.circle", "Single audio source", "Allow only one active source at a time.",
           [this] { return view_.coordinator().processMonitor().singleAudioSourceMode().get(); },
           [this](bool on) { view_.coordinator().processMonitor().setSingleAudioSourceMode(on); });
    card->add(settingsCardDivider());
    toggle(card, "music.note.house", "Remember audio source", "Re-select the last routed app when it relaunches.",
           [this] { return view_.coordinator().processMonitor().rememberSourceSelection().get(); },
           [this](bool on) { view_.coordinator().processMonitor().setRememberSourceSelection(on); });
    card->add(settingsCardDivider());
    // Not stored: on again at each launch.
    toggle(card, "speaker.slash", "Mute Mac speakers", "Silence built-in audio while streaming.",
           [this] { return view_.coordinator().capture().muteLocalSpeakersWhenStreaming().get(); },
           [this](bool on) { view_.coordinator().capture().setMuteLocalSpeakersWhenStreaming(on); });
    return card;
}

SettingsSectionCard* MixerTab::sourcesCard()
{
    auto* card = new SettingsSectionCard(QStringLiteral("Audio Sources"));
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(14, 10, 14, 10);
    stack->setSpacing(8);
    // This inner layout holds source rows only, with the footer outside it. showSources() depends
    // on that, since it treats layout positions as positions in the list.
    sourcesList_ = new QVBoxLayout;
    sourcesList_->setSpacing(8);
    stack->addLayout(sourcesList_);
    auto* footer = new KitText(QStringLiteral("Selecting a source starts streaming when speakers are ready."),
                               kitFont(11), KitText::Role::secondary, true, content);
    stack->addSpacing(2);
    stack->addWidget(footer);
    card->add(content);
    return card;
}

// Adds a switch and ties it to a setting in both directions. `read` gives the starting value, so
// it has to be called before it is moved into bindings_; from then on refresh() calls it to set
// the switch. `write` is followed by a refresh, which turns the switch back if the coordinator
// kept the old value.
TandrelSettingsToggleRow* MixerTab::toggle(SettingsSectionCard* card, const char* icon, const char* title,
                                           const char* subtitle, std::function<bool()> read,
                                           std::function<void(bool)> write)
{
    auto* row = settingsToggleRow(icon, title, subtitle, read(), [this, write = std::move(write)](bool on) {
        write(on);
        view_.refresh().refreshNow();
    });
    card->add(settingsCardRow(row));
    bindings_.emplace_back(row, std::move(read));
    toggles_.push_back(row);
    return row;
}

void MixerTab::refresh()
{
    StereoCoordinator& coordinator = view_.coordinator();
    // One model feeds the badge, banner, button and both channels, so they agree with each other
    // within a refresh.
    const StreamCardModel stream = tandrel::streamCard(StreamCardInputs::read(coordinator));
    // A start or stop moves the tab on the stream's spring; the badge and texts it changes cross-fade.
    const bool streamingChanged = shownStops_.has_value() && *shownStops_ != stream.buttonStops;
    // Without a curve the changes are made with no motion. That is the case for the first refresh,
    // when shownStops_ is still empty, and for refreshes in which the stream neither started nor
    // stopped.
    const std::optional<MotionCurve> streamMotion
        = streamingChanged ? std::optional(MotionCurve::spring(0.28, 0.85)) : std::nullopt;
    streamBadge_->setSystemName(qText(stream.badgeSymbol), streamMotion);
    banner_->setText(qText(stream.statusBanner), streamMotion);
    streamButton_->setTitle(qText(stream.buttonTitle));
    // This has to come after the comparison above, because showStreamTint() overwrites
    // shownStops_. Called earlier, it would make each start or stop look like no change and the
    // texts would lose their motion.
    showStreamTint(stream.buttonStops);
    streamButton_->setEnabled(stream.buttonEnabled);
    const bool scale = coordinator.scaleVUMeterToSpeakerVolume().get();
    for (auto [label, meter, column, side] :
         {std::tuple {leftLabel_, leftMeter_, stream.left, StereoChannelSide::left},
          std::tuple {rightLabel_, rightMeter_, stream.right, StereoChannelSide::right}}) {
        label->setText(qText(column.label), streamMotion);
        // A channel without a speaker still has a label; the secondary role sets it apart from a
        // real speaker name.
        label->setRole(column.hasSpeaker ? KitText::Role::primary : KitText::Role::secondary);
        meter->updateConfiguration(column.meterActive, std::nullopt,
                                   DisplayLinkVUMeterBar::dspLevel(coordinator.dsp(), side, scale));
    }
    // The quality's own spring, unless the stream's moves the tab.
    showQuality(qualityFormat(coordinator), streamMotion.value_or(MotionCurve::spring(0.26, 0.85)));
    // Reading all the settings again also picks up changes made outside this tab.
    for (auto& [row, read] : bindings_)
        row->setOn(read());
    showSources();
}

// Takes one of three ways. On the first call, or when nothing changed and no motion runs, the
// resting colour is set at once. When nothing changed but a motion runs, it is left to finish;
// shownStops_ is updated before the return, so refreshes during the motion end up here. When the
// state flipped, a new motion starts.
void MixerTab::showStreamTint(bool stops)
{
    const KitPalette palette = UiEnvironment::paletteOf(this);
    // At rest, orange is an explicit tint, while the Stream state has no tint at all and shows the
    // button's accent variant. The palette is captured by value because the finished handler calls
    // this after the function has returned.
    const auto settled = [this, palette](bool orange) {
        streamButton_->setCustomTint(orange ? std::optional<QColor>(palette.orange) : std::nullopt);
    };
    const bool changed = shownStops_.has_value() && *shownStops_ != stops;
    shownStops_ = stops;
    if (!changed) {
        if (!tintMotion_) // at rest: this scheme's colour
            settled(stops);
        return;
    }
    // Stream and Stop trade the accent for orange on the toggle's spring.
    if (tintMotion_)
        tintMotion_->stop();
    // If an earlier motion was stopped halfway, the new one sets out from the blended colour it
    // left and the button doesn't jump. A button with no tint stands at the accent, which is then
    // the starting colour.
    const QColor from = streamButton_->options().tint.value_or(palette.accent);
    const QColor to = stops ? palette.orange : palette.accent;
    tintMotion_ = Motion::animate(streamButton_, MotionCurve::spring(0.26, 0.85), 0.0, 1.0,
                                  [this, from, to](const QVariant& value) {
                                      // A spring can run past its target before it settles. The
                                      // clamp keeps the blend between the two colours: a progress
                                      // of 1.02 counts as 1.
                                      streamButton_->setCustomTint(blend(from, to, std::clamp(value.toReal(), 0.0, 1.0)));
                                  },
                                  UiEnvironment::traitsOf(this).reduceMotion);
    if (tintMotion_) {
        tintMotion_->setObjectName(QStringLiteral("tintMotion"));
        // The last step of a motion to the accent leaves an explicit tint on the button. Settling
        // at the end removes it again, so the button returns to its variant's own colour.
        connect(tintMotion_, &QAbstractAnimation::finished, this, [this, settled, stops] { settled(stops); });
    } else {
        settled(stops);
    }
}

// Without a format showFormat() is skipped, so the block keeps its last texts while it goes out.
// The two reveals take opposite conditions, which leaves exactly one of block and placeholder
// shown.
void MixerTab::showQuality(const std::optional<QualityFormatModel>& format, const MotionCurve& textMotion)
{
    if (format)
        showFormat(*format, textMotion); // before the block comes in, so it comes in with them
    revealBlock(formatBlock_, format.has_value(), MotionCurve::spring(0.28, 0.85), RevealTransition::opacityMoveFromTop);
    revealBlock(placeholder_, !format, MotionCurve::spring(0.28, 0.85), RevealTransition::opacity);
}

void MixerTab::showFormat(const QualityFormatModel& format, const MotionCurve& textMotion)
{
    const StreamAudioQualitySummary& summary = format.summary;
    formatBadge_->setSystemName(qText(summary.symbolName), textMotion);
    pill_->setText(qText(summary.shortBadgeLabel), textMotion);
    pill_->setRole(summary.isLossless ? KitText::Role::green : KitText::Role::orange);
    // The coloured ground is the pill's parent, a separate widget that works out its colour from
    // the role just set, so it needs its own repaint.
    pill_->parentWidget()->update();
    headline_->setText(qText(summary.headlineTitle), textMotion);
    detail_->setText(qText(summary.formatDetail), textMotion);

    const MotionCurve codecMotion = MotionCurve::spring(0.26, 0.85);
    if (format.chips.empty()) { // the chips shown go out with their block
        revealBlock(codecBlock_, false, codecMotion, RevealTransition::opacityMoveFromTop);
        return;
    }
    // takeAt() only detaches an item, so the item and its widget are deleted separately. The index
    // stays 0 because the remaining items move up, and the loop ends when takeAt() returns null.
    while (QLayoutItem* item = codecRow_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The divider belongs to the rebuilt content, so it appears and disappears with the chips and
    // no stray line is left under the format row.
    codecRow_->addWidget(settingsCardDivider());
    auto* chips = new QWidget;
    auto* chipRow = plainRow(chips, 8);
    for (const CodecChip& chip : format.chips) {
        auto* fill = new KitRoundedFill(7, [](const UiTraits& traits, const KitPalette& colors) {
            return withOpacity(colors.primary, traits.isDark ? 0.06 : 0.04);
        }, chips);
        fill->setObjectName(QStringLiteral("codecChip"));
        fill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        auto* chipLayout = plainRow(fill, 5);
        chipLayout->setContentsMargins(8, 4, 8, 4);
        chipLayout->addWidget(new ChannelCircleBadge(qText(chip.letter), 15, fill));
        chipLayout->addWidget(new KitText(qText(chip.summary), kitFont(11, QFont::Medium), KitText::Role::secondary, false,
                                          fill));
        chipRow->addWidget(fill);
    }
    // The chips have a fixed size; the stretch takes the rest of the width and keeps them together
    // at the start of the row.
    chipRow->addStretch(1);
    codecRow_->addWidget(settingsCardRow(chips));
    revealBlock(codecBlock_, true, codecMotion, RevealTransition::opacityMoveFromTop);
}

// Matches the new list with the shown rows by id: known rows are updated in place, new ones are
// created, the others fade out. With A, B, C shown and A, C, D arriving, A and C are kept and D is
// appended to the layout. B is left over at layout position 1, so the order becomes A, B, C, D
// until B is deleted.
void MixerTab::showSources()
{
    StereoCoordinator& coordinator = view_.coordinator();
    // Read once per refresh: every row takes the same control.
    const bool radio = coordinator.processMonitor().singleAudioSourceMode().get();
    const std::vector<AudioSourceRowModel> rows = audioSourceRows(AudioSourcesInputs::read(coordinator));
    // With the same rows and the same control nothing is touched, and motions under way in the
    // list run on. toggleAllMacAudio() gets past this test by clearing shownSources_.
    if (rows == shownSources_ && radio == shownRadio_ && !sourceRows_.empty())
        return;
    // A longer or shorter list moves on its spring, a new selection or control on the routing's.
    const bool first = sourceRows_.empty();
    const MotionCurve listMotion = MotionCurve::spring(0.26, 0.85);
    const MotionCurve routingMotion = MotionCurve::spring(0.24, 0.85);
    shownSources_ = rows;
    shownRadio_ = radio;

    std::map<std::string, SettingsSourceRow*> previous;
    for (auto* row : sourceRows_)
        previous.emplace(row->model().id, row);
    sourceRows_.clear();
    for (const AudioSourceRowModel& model : rows) {
        // extract() takes the row out of the map, so what remains in `previous` after the loop is
        // exactly the rows whose source has gone.
        if (auto kept = previous.extract(model.id)) {
            kept.mapped()->setModel(model, radio, routingMotion);
            sourceRows_.push_back(kept.mapped());
            continue;
        }
        auto* row = makeSourceRow(model, radio);
        sourcesList_->addWidget(row); // placed below
        sourceRows_.push_back(row);
        // The row is hidden first so that the reveal has a hidden state to start from. `first` is
        // true whenever no row was listed before, so a list refilled from empty appears without
        // this motion, like the very first one.
        if (!first) { // comes in on the list's spring
            revealBlock(row, false, listMotion, RevealTransition::opacity);
            revealBlock(row, true, listMotion, RevealTransition::opacity);
        }
    }
    // The rows in the monitor's order; one that left stays where it was while it goes out.
    std::vector<QWidget*> ordered(sourceRows_.begin(), sourceRows_.end());
    for (auto& [id, row] : previous) {
        // The old position is bounded at both ends: a widget not found gives -1 and goes to 0, and
        // a position beyond the new list goes last. An old position of 4 with two rows in
        // `ordered` becomes 2.
        const auto at = std::min<std::size_t>(std::max(0, sourcesList_->indexOf(row)), ordered.size());
        ordered.insert(ordered.begin() + std::ptrdiff_t(at), row);
        // The row has to outlive its motion, so it is deleted when that finishes, or soon if there
        // is none. deleteLater() waits for the event loop, which matters because a click on a row
        // can lead here while that row's handler is still running.
        if (MotionAnimation* leaving = revealBlock(row, false, listMotion, RevealTransition::opacity))
            connect(leaving, &QAbstractAnimation::finished, row, &QObject::deleteLater);
        else
            row->deleteLater();
    }
    // Going from the front, the positions before `index` are already right, so a move only shifts
    // what follows. With A, B, C in the layout and C, A, B wanted, C moves to 0 and the other two
    // already fit. Rows in place are not taken out of the layout.
    for (std::size_t index = 0; index < ordered.size(); ++index) {
        if (sourcesList_->indexOf(ordered[index]) == int(index))
            continue;
        sourcesList_->removeWidget(ordered[index]);
        sourcesList_->insertWidget(int(index), ordered[index]);
    }
}

// Gives a row its two callbacks: `select` for choosing it and `flip` for its switch. They are set
// only here; a kept row goes on using them after setModel(), which works because rows are kept by
// id.
SettingsSourceRow* MixerTab::makeSourceRow(const AudioSourceRowModel& model, bool radio)
{
    std::function<void()> select;
    std::function<void(bool)> flip;
    if (model.isAllAudio()) {
        select = [this] {
            view_.coordinator().userSelectAllSystemAudio();
            view_.refresh().refreshNow();
        };
        flip = [this](bool on) { toggleAllMacAudio(on); };
    } else {
        // The id is copied because `model` refers to an element of showSources()'s local list,
        // which is gone by the time of a click.
        select = [this, id = model.id] {
            view_.coordinator().userToggleAppSelection(id);
            view_.refresh().refreshNow();
        };
        // The coordinator call for an application is itself a toggle, so the switch's new value
        // isn't needed and both callbacks do the same.
        flip = [select](bool) { select(); };
    }
    return new SettingsSourceRow(model, radio, select, flip);
}

// After a refused change the models equal those already shown, and showSources() would return
// early with the switch still where the click put it. An emptied shownSources_ differs from any
// list that has rows, so each kept row gets its model again.
void MixerTab::toggleAllMacAudio(bool on)
{
    // Switches the routing, then starts the stream when idle and allowed.
    view_.coordinator().userToggleAllSystemAudioSwitch(on);
    // A refused change (no application to fall back to) shows the switch as the monitor left it.
    shownSources_.clear();
    view_.refresh().refreshNow();
}

} // namespace tandrel
