/*
 * Builds the tab's widgets once, then keeps them in step with the coordinator. Data goes one way:
 * refresh reads the coordinator and its discovery, derives what the card and the columns show, and
 * writes that into the existing widgets. User actions go the other way: a handler changes the
 * coordinator or discovery first and then asks the view for a refresh, so the widgets show the
 * state as read back and not a guess made at the click. The tab's own changing state is the
 * hovered row key, which both columns receive on each refresh.
 */
#include "ui/settings/SpeakersTab.h"

#include "coordinator/DiscoveryControl.h"
#include "coordinator/StereoCoordinator.h"
#include "core/DiagnosticLogger.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitPalette.h"
#include "ui/kit/KitSymbol.h"
#include "ui/kit/KitText.h"
#include "ui/kit/Motion.h"
#include "ui/kit/NativeRadioButton.h"
#include "ui/kit/TandrelButton.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/settings/QtText.h"
#include "ui/settings/SettingsCard.h"
#include "ui/settings/SettingsRefresh.h"
#include "ui/settings/SettingsReveal.h"
#include "ui/settings/SettingsSpinner.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SpeakerAlignmentCards.h"
#include "ui/settings/SpeakerColumnCard.h"
#include "ui/settings/SpeakerRowItem.h"
#include "ui/settings/model/PermissionsStatus.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tandrel {

namespace {

// A vertical line between the two columns.
class ColumnDivider final : public QWidget {
public:
    ColumnDivider()
    {
        // Fixed at 1 wide and free to grow in height, so the line follows the taller of the two
        // columns.
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const auto palette = UiEnvironment::paletteOf(this);
        // Scales the alpha the separator colour already has: 0.5 becomes 0.19.
        painter.fillRect(rect(), withOpacity(palette.separator, palette.separator.alphaF() * 0.38));
    }
};

// The orange panel under the columns when both speakers are Bluetooth.
class BluetoothWarning final : public QWidget {
public:
    BluetoothWarning()
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(10, 8, 10, 8);
        layout->setSpacing(8);
        // Aligned to the top, so the icon stays at the first line when the text takes several.
        layout->addWidget(new KitSymbol("dot.radiowaves.left.and.right", 13, SymbolIcon::Weight::semibold,
                                        KitSymbol::Role::orange),
                          0, Qt::AlignTop);
        layout->addWidget(new KitText("Dual Bluetooth shares radio bandwidth. Pair with AirPlay or Wired for better "
                                      "range and stability.",
                                      kitFont(11.5), KitText::Role::secondary, true),
                          1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto traits = UiEnvironment::traitsOf(this);
        painter.setPen(Qt::NoPen);
        // Only the panel is painted here. Qt paints a parent before its children, so the icon and
        // the text land on top of the fill.
        painter.setBrush(withOpacity(UiEnvironment::paletteOf(this).orange, traits.isDark ? 0.12 : 0.08));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

} // namespace

SpeakersTab::SpeakersTab(SettingsView& view, QWidget* parent) : QWidget(parent), view_(view)
{
    setObjectName(QStringLiteral("SpeakersTab"));
    auto* container = SettingsTabScrollContainer::fill(this);
    // The order of the addBlock calls is the order of the cards in the tab. The cards must all
    // exist before the first refresh, which writes through the pointers set while building them.
    container->addBlock(buildSpeakersCard());
    container->addBlock(buildSingleSpeakerCard());
    alignment_ = new SpeakerAlignmentCards(view_, this);
    container->addBlock(alignment_->alignmentCard());
    container->addBlock(alignment_->latencyCard());

    // Registered for later refreshes, then run once by hand so that the tab is filled before it is
    // first shown.
    view_.refresh().add(this, [this] { refresh(); });
    refresh();
}

QWidget* SpeakersTab::buildSpeakersCard()
{
    // Everything the card can show is built here, including parts that exclude each other, such as
    // the scanning state and the columns. refresh picks what is visible, so no widget is made or
    // deleted when the state changes.
    auto* card = new SettingsSectionCard("Speakers");

    // Empty state, or the two columns.
    auto* area = new QWidget;
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    emptyState_ = new QWidget(area);
    auto* empty = new QHBoxLayout(emptyState_);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->setSpacing(10);
    empty->addWidget(new SettingsSpinner(14, emptyState_), 0, Qt::AlignVCenter);
    auto* emptyTexts = new QVBoxLayout;
    emptyTexts->setSpacing(2);
    emptyTexts->addWidget(new KitText("Scanning for audio outputs…", kitFont(12.5, QFont::Medium), KitText::Role::primary));
    emptyTexts->addWidget(new KitText("Waiting for AirPlay, Bluetooth, or wired speakers.", kitFont(11),
                                      KitText::Role::secondary));
    empty->addLayout(emptyTexts, 1);
    // refresh shows this button only when the view can open the pane that the click asks for.
    localNetwork_ = new TandrelButton("Local Network…", {.icon = "network", .size = TandrelControlSize::small},
                                      [this] { view_.openSystemSettingsPane(permission_panes::localNetwork); });
    empty->addWidget(localNetwork_, 0, Qt::AlignVCenter);
    areaLayout->addWidget(emptyState_);

    columns_ = new QWidget(area);
    auto* columns = new QHBoxLayout(columns_);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(14);
    // One set serves both columns, as the side arrives as an argument. Each card takes its own
    // copy. The lambdas hold `this`, which is fine while the cards live under the tab.
    const SpeakerColumnCard::Callbacks callbacks {
        [this](StereoChannelSide side, std::optional<std::string> id) { assign(side, std::move(id)); },
        [this](StereoChannelSide side) { testChannel(side); },
        [this](const std::string& key) {
            // hover_ is updated before the refresh, because refresh passes hover_.key() to the
            // columns. In the reverse order the highlight would lag one refresh behind.
            hover_.enter(key);
            refresh();
        },
        [this](const std::string& key) {
            hover_.leave(key);
            refresh();
        }};
    left_ = new SpeakerColumnCard(StereoChannelSide::left, callbacks, columns_);
    right_ = new SpeakerColumnCard(StereoChannelSide::right, callbacks, columns_);
    // Equal stretch gives both columns the same width. Top alignment keeps a shorter column at its
    // own height, while the divider, added without alignment, fills the full height.
    columns->addWidget(left_, 1, Qt::AlignTop);
    columns->addWidget(new ColumnDivider);
    columns->addWidget(right_, 1, Qt::AlignTop);
    areaLayout->addWidget(columns_);
    card->add(settingsCardRow(area));

    // Both-Bluetooth warning.
    bluetoothDivider_ = settingsCardDivider();
    // Kept in a member, as it has to appear and vanish together with the warning; the divider
    // above Swap and Refresh stays and needs none.
    card->add(bluetoothDivider_);
    bluetoothWarning_ = settingsCardRow(new BluetoothWarning);
    card->add(bluetoothWarning_);

    // Swap and Refresh, never disabled.
    card->add(settingsCardDivider());
    auto* controls = new QWidget;
    auto* controlRow = new QHBoxLayout(controls);
    controlRow->setContentsMargins(0, 0, 0, 0);
    // The action reads nothing from the button: swapSides works on whatever discovery holds when
    // the click comes.
    swap_ = new TandrelButton("Swap L / R", {.icon = "arrow.left.arrow.right"}, [this] { swapSides(); });
    refresh_ = new TandrelButton("Refresh", {.icon = "arrow.clockwise"}, [this] {
        // The request comes first, so the refresh after it already reads the browsing and
        // refreshing flags as the request left them.
        view_.coordinator().discovery().forceRefreshDiscovery();
        view_.refresh().refreshNow();
    });
    controlRow->addWidget(swap_);
    controlRow->addStretch(1);
    controlRow->addWidget(refresh_);
    card->add(settingsCardRow(controls));

    // Pair memory.
    pairMemoryDivider_ = settingsCardDivider();
    card->add(pairMemoryDivider_);
    // The line is centred in a row of at least 28; the bookmark sits by the text's first line.
    auto* memory = new QWidget;
    memory->setMinimumHeight(28);
    auto* memoryColumn = new QVBoxLayout(memory);
    memoryColumn->setContentsMargins(0, 0, 0, 0);
    auto* memoryRow = new QHBoxLayout;
    memoryRow->setSpacing(8);
    bookmark_ = new KitSymbol("bookmark", 11.5, SymbolIcon::Weight::regular, KitSymbol::Role::secondary);
    memoryRow->addWidget(bookmark_, 0, Qt::AlignTop);
    memoryRow->addWidget(new KitText("Volume, balance, and delay are saved per pair.", kitFont(11),
                                     KitText::Role::secondary, true),
                         1);
    // Its visibility is decided by refresh, which runs right after the reset and can therefore
    // hide the button that was just pressed.
    reset_ = new TandrelButton("Reset", {.icon = "arrow.counterclockwise", .size = TandrelControlSize::small,
                                         .variant = TandrelButtonVariant::subtle},
                               [this] {
                                   view_.coordinator().resetActivePairSettings();
                                   view_.refresh().refreshNow();
                               });
    memoryRow->addWidget(reset_, 0, Qt::AlignVCenter);
    // Equal stretches above and below do the centring. When wrapped text makes the row taller than
    // 28, they shrink to nothing.
    memoryColumn->addStretch(1);
    memoryColumn->addLayout(memoryRow);
    memoryColumn->addStretch(1);
    pairMemory_ = settingsCardRow(memory);
    card->add(pairMemory_);
    return card;
}

QWidget* SpeakersTab::buildSingleSpeakerCard()
{
    auto* card = new SettingsSectionCard("Single Speaker");
    card->add(settingsCardRow(new KitText("Audio routing when only one speaker is active.", kitFont(11.5),
                                          KitText::Role::secondary, true)));
    // Adds one row for each mode, in the order of the list, and records its widgets in modeRows_
    // so that refresh and the lookups below can find them.
    for (auto mode : kAllSingleSpeakerModes) {
        card->add(settingsCardDivider());
        // Each tap is a choice, also of the selected mode: the coordinator's handler runs again.
        const auto choose = [this, mode] {
            view_.coordinator().chooseSingleSpeakerMode(mode);
            view_.refresh().refreshNow();
        };
        auto* row = new QWidget;
        // The row and its radio share one handler, so a click on the text does the same as a click
        // on the indicator. The mode is captured by value, since the loop variable is gone by the
        // time of the click.
        onWholeAreaClick(row, choose);
        row->setObjectName(qText(rawValue(mode)));
        row->setMinimumHeight(36);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        // Starts unselected whatever the current mode is; the refresh at the end of the
        // constructor sets the real choice.
        auto* radio = new NativeRadioButton({}, false, choose, row);
        layout->addWidget(radio, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new KitText(qText(rawValue(mode)), kitFont(12.5, QFont::Medium), KitText::Role::primary);
        texts->addWidget(title);
        texts->addWidget(new KitText(qText(singleSpeakerModeDescription(mode)), kitFont(11), KitText::Role::secondary,
                                     true));
        layout->addLayout(texts, 1);
        card->add(settingsCardRow(row));
        modeRows_.push_back({mode, row, radio, title});
    }
    return card;
}

SpeakerColumnCard* SpeakersTab::column(StereoChannelSide side) const
{
    // Any side other than left gives the right column.
    return side == StereoChannelSide::left ? left_ : right_;
}

NativeRadioButton* SpeakersTab::singleSpeakerRadio(SingleSpeakerMode mode) const
{
    for (const auto& row : modeRows_) {
        if (row.mode == mode)
            return row.radio;
    }
    // Reached when the mode has no row, so callers need to handle null.
    return nullptr;
}

QWidget* SpeakersTab::singleSpeakerRow(SingleSpeakerMode mode) const
{
    for (const auto& row : modeRows_) {
        if (row.mode == mode)
            return row.row;
    }
    // Null for a mode without a row, as in singleSpeakerRadio.
    return nullptr;
}

// Can run at any time and any number of times once the cards are built, as it recomputes
// everything from current state and keeps no result of the run before.
void SpeakersTab::refresh()
{
    auto& coordinator = view_.coordinator();
    const auto& discovery = coordinator.discovery();

    // Gathered once and used for both columns and the card, so that all three describe the same
    // moment.
    ChannelColumnInputs inputs;
    inputs.discovered = discovery.speakers().get();
    inputs.leftID = discovery.leftSpeakerID().get();
    inputs.rightID = discovery.rightSpeakerID().get();
    inputs.leftSelected = coordinator.resolvedSpeaker(StereoChannelSide::left);
    inputs.rightSelected = coordinator.resolvedSpeaker(StereoChannelSide::right);
    inputs.activeChannelTestSide = coordinator.activeChannelTestSide().get();

    // The values are matched by position and several are plain flags, so two of them swapped would
    // still compile. The order is: speakers found, left chosen, right chosen, browsing,
    // refreshing, both Bluetooth, pair key present, saved profile present.
    const auto card = speakersCard({!inputs.discovered.empty(), inputs.leftSelected.has_value(),
        inputs.rightSelected.has_value(), discovery.isBrowsing().get(), discovery.isRefreshing().get(),
        bothSpeakersBluetooth(inputs.leftSelected, inputs.rightSelected),
        coordinator.currentPairSettingsKey().has_value(), coordinator.hasSavedSettingsProfileForActivePair()});

    emptyState_->setVisible(card.showsEmptyState);
    // Two conditions must hold: the card wants the button, and the view can open that pane.
    localNetwork_->setVisible(card.showsLocalNetworkButton
                              && view_.canOpenSystemSettingsPane(permission_panes::localNetwork));
    // The exact opposite of the empty state, so one of the two is shown and never both.
    columns_->setVisible(!card.showsEmptyState);
    // The columns are filled even while hidden, so they are up to date the moment they appear.
    left_->show(speakerColumn(StereoChannelSide::left, inputs), hover_.key());
    right_->show(speakerColumn(StereoChannelSide::right, inputs), hover_.key());

    // A block comes and goes with the divider above it.
    revealBlock(bluetoothDivider_, card.showsBluetoothWarning, MotionCurve::spring(0.28, 0.85), RevealTransition::opacity);
    // Uses the same flag and spring as its divider, so both move in step; the panel also slides
    // from the top while the line only fades.
    revealBlock(bluetoothWarning_, card.showsBluetoothWarning, MotionCurve::spring(0.28, 0.85),
                RevealTransition::opacityMoveFromTop);
    refresh_->setTitle(qText(card.refreshTitle));
    refresh_->setIconSpinning(card.refreshSpinning);
    revealBlock(pairMemoryDivider_, card.showsPairMemory, MotionCurve::spring(0.28, 0.85), RevealTransition::opacity);
    revealBlock(pairMemory_, card.showsPairMemory, MotionCurve::spring(0.28, 0.85), RevealTransition::opacityMoveFromTop);
    // A profile saved or reset: the bookmark cross-fades on the profile's spring.
    const MotionCurve profileMotion = MotionCurve::spring(0.26, 0.85);
    // Symbol, colour and the Reset button share one curve, so a saved or reset profile reads as a
    // single change.
    bookmark_->setSystemName(qText(card.bookmarkSymbol), profileMotion);
    bookmark_->setRole(card.bookmarkAccent ? KitSymbol::Role::accent : KitSymbol::Role::secondary, profileMotion);
    revealBlock(reset_, card.showsReset, profileMotion, RevealTransition::opacityScale);

    const auto mode = coordinator.singleSpeakerMode().get();
    for (const auto& row : modeRows_) {
        // Compared with the mode read back from the coordinator, so a tap shows as selected only
        // once the coordinator holds that mode.
        const bool selected = row.mode == mode;
        row.radio->setSelected(selected);
        row.title->setTextFont(kitFont(12.5, selected ? QFont::DemiBold : QFont::Medium));
    }
}

void SpeakersTab::assign(StereoChannelSide side, std::optional<std::string> id)
{
    // The order matters: the assignment has to be in place before the restart, or the stream would
    // start again on the old pair. An empty id is passed on as it is.
    view_.coordinator().discovery().assignSpeaker(std::move(id), side);
    restartIfStreaming();
    view_.refresh().refreshNow();
}

void SpeakersTab::swapSides()
{
    // Same order as in assign: swap, restart, then refresh.
    view_.coordinator().discovery().swapLeftRight();
    restartIfStreaming();
    view_.refresh().refreshNow();
}

void SpeakersTab::restartIfStreaming()
{
    // A running stream moves to the new pair at once.
    if (view_.coordinator().isStreaming().get())
        view_.coordinator().startStreaming(false);
}

void SpeakersTab::testChannel(StereoChannelSide side)
{
    const auto& trigger = view_.services().triggerChannelTestSound;
    // The service is optional. When it is not set, the click ends in a log entry and leaves the
    // view as it was.
    if (!trigger) {
        DiagnosticLogger::shared().log(LogCategory::sync, "Test de canal indisponible dans cette version", true);
        return;
    }
    trigger(side);
    // Reads activeChannelTestSide again, so the columns learn about the test without waiting for a
    // later refresh.
    view_.refresh().refreshNow();
}

} // namespace tandrel
