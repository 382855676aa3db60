/*
 * Builds two cards of shortcut settings once and keeps their widgets in step with the model. The
 * handlers write no widget themselves: they change the coordinator, the hot keys or the view's
 * recording, then ask the view for an immediate refresh, which comes back to refresh(). That one
 * reads everything again, so a change made elsewhere shows the same way. hotKeys_ may be null, and
 * each use allows for it.
 */
#include "ui/settings/ShortcutsTab.h"

#include "coordinator/StereoCoordinator.h"
#include "hotkeys/HotKeyControl.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitMenu.h"
#include "ui/kit/Motion.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelMediaShortcutBadge.h"
#include "ui/kit/TandrelMenuPicker.h"
#include "ui/kit/TandrelSettingsToggleRow.h"
#include "ui/kit/TandrelShortcutRecorderButton.h"
#include "ui/settings/QtText.h"
#include "ui/settings/SettingsCard.h"
#include "ui/settings/SettingsLinkRow.h"
#include "ui/settings/SettingsRefresh.h"
#include "ui/settings/SettingsReveal.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/TabLayout.h"
#include "ui/settings/model/ShortcutsTabModel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include <algorithm>

namespace tandrel {

namespace {

constexpr int kRecorderWidth = 148;

FunctionKeyModifier currentModifier(const HotKeyControl* hotKeys)
{
    // Without hot keys the picker and badges still need a modifier to show, and command stands in.
    return hotKeys ? hotKeys->functionKeyModifier().get() : FunctionKeyModifier::command;
}

} // namespace

ShortcutsTab::ShortcutsTab(SettingsView& view, QWidget* parent)
    : QWidget(parent), view_(view), hotKeys_(view.coordinator().hotKeys())
{
    auto* container = SettingsTabScrollContainer::fill(this);

    auto* media = new SettingsSectionCard(QStringLiteral("Hardware Media Keys"));
    mediaKeys_ = settingsToggleRow(
        QStringLiteral("speaker.wave.3"), QStringLiteral("Use Mac media keys"),
        QStringLiteral("Hold the modifier below with your Mac media keys to control playback and volume."),
        view_.coordinator().linkHardwareVolumeKeys().get(), [this](bool on) {
            view_.coordinator().setLinkHardwareVolumeKeys(on);
            view_.refresh().refreshNow();
        });
    media->add(settingsCardRow(mediaKeys_));

    modifierBlock_ = new QWidget;
    auto* block = new QVBoxLayout(modifierBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(0);
    // The divider belongs to the block, so hiding the block leaves one divider, the one added
    // after it, between the two remaining rows.
    block->addWidget(settingsCardDivider());
    auto* modifierRow = new QWidget;
    auto* modifierLayout = new QHBoxLayout(modifierRow);
    modifierLayout->setContentsMargins(0, 0, 0, 0);
    modifierLayout->addWidget(new KitText(QStringLiteral("Modifier key"), kitFont(13, QFont::Medium),
                                          KitText::Role::primary, false, modifierRow));
    modifierLayout->addStretch(1);
    modifierPicker_ = new TandrelMenuPicker({}, std::nullopt, TandrelControlSize::regular, false, [this](QMenu* menu) {
        for (FunctionKeyModifier modifier : kAllFunctionKeyModifiers) {
            QAction* action = menu->addAction(menuText(qText(displayName(modifier))));
            action->setCheckable(true);
            // The check mark is read when the entries are made, not kept up afterwards.
            action->setChecked(modifier == currentModifier(hotKeys_));
            connect(action, &QAction::triggered, this, [this, modifier] { chooseModifier(modifier); });
        }
    }, modifierRow);
    // Wide enough for its longest entry.
    int pickerWidth = 175;
    // Starts from 175 and grows only for a wider name: widths of 160 and 190 give 190, while 150
    // and 160 stay at 175. The fixed width keeps the picker from changing size with the choice.
    for (FunctionKeyModifier modifier : kAllFunctionKeyModifiers)
        pickerWidth = std::max(pickerWidth, modifierPicker_->widthFor(qText(displayName(modifier))));
    modifierPicker_->setFixedWidth(pickerWidth);
    modifierLayout->addWidget(modifierPicker_);
    block->addWidget(settingsCardRow(modifierRow));
    block->addWidget(settingsCardDivider());
    auto* grid = new QWidget;
    badges_ = new QGridLayout(grid);
    badges_->setContentsMargins(0, 0, 0, 0);
    badges_->setHorizontalSpacing(16);
    badges_->setVerticalSpacing(8);
    // Column 2 stays empty and takes the spare width, which keeps labels and badges together at
    // the left.
    badges_->setColumnStretch(2, 1);
    block->addWidget(settingsCardRow(grid));
    media->add(modifierBlock_);

    media->add(settingsCardDivider());
    media->add(settingsCardRow(settingsLinkRow(
        view_, "hand.raised.fill", "Accessibility access", "arrow.up.forward",
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility")));
    container->addBlock(media);

    auto* custom = new SettingsSectionCard(QStringLiteral("Custom Shortcuts"));
    const auto rows = shortcutRecorderRows(hotKeys_ ? hotKeys_->shortcuts().get() : HotKeyShortcuts {},
                                           view_.recordingAction());
    for (const ShortcutRecorderRowModel& model : rows) {
        // recorders_ is empty only for the first row, so dividers come between rows and not above
        // them.
        if (!recorders_.empty())
            custom->add(settingsCardDivider());
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(new KitText(qText(model.title), kitFont(13, QFont::Medium),
                                     KitText::Role::primary, false, row));
        texts->addWidget(new KitText(qText(model.subtitle), kitFont(11), KitText::Role::secondary,
                                     true, row));
        rowLayout->addLayout(texts, 1);
        // The handlers keep a copy of the action, since model refers into rows, which is gone when
        // the constructor returns.
        auto* recorder = new TandrelShortcutRecorderButton(
            model.combo, model.isRecording, kRecorderWidth, [this, action = model.action] { toggleRecording(action); },
            [this, action = model.action] { clearShortcut(action); }, row);
        rowLayout->addWidget(recorder, 0, Qt::AlignVCenter);
        recorders_.push_back(recorder);
        custom->add(settingsCardRow(row));
    }
    custom->add(settingsCardDivider());
    custom->add(settingsCardRow(new KitText(QStringLiteral("Click a button to assign a global shortcut."),
                                            kitFont(11.5), KitText::Role::secondary)));
    container->addBlock(custom);

    // Registered under this widget, so the view can pass it over while another tab is in front.
    view_.refresh().add(this, [this] { refresh(); });
    // Called directly as well: the badge grid and the picker's title are empty until the first
    // refresh().
    refresh();
}

void ShortcutsTab::chooseModifier(FunctionKeyModifier modifier)
{
    // With no hot keys nothing is stored, and the refresh shows command again.
    if (hotKeys_)
        hotKeys_->setFunctionKeyModifier(modifier);
    view_.refresh().refreshNow();
}

void ShortcutsTab::toggleRecording(HotKeyAction action)
{
    // Pressing the button being recorded ends the recording; any other starts its own. With no
    // recording going on, recordingAction() is empty and equals no action, so the press starts
    // one.
    if (view_.recordingAction() == action)
        view_.stopRecordingShortcut();
    else
        view_.startRecordingShortcut(action);
    view_.refresh().refreshNow();
}

void ShortcutsTab::clearShortcut(HotKeyAction action)
{
    // Only this action's recording is ended; one for another action goes on.
    if (view_.recordingAction() == action)
        view_.stopRecordingShortcut();
    // Saved and registered again even when the action had no shortcut.
    if (hotKeys_)
        hotKeys_->setShortcut(std::nullopt, action);
    view_.refresh().refreshNow();
}

void ShortcutsTab::showBadges(FunctionKeyModifier modifier)
{
    // Any change of the model may lead to refresh(), so the badges are rebuilt only when the
    // modifier differs from the one shown.
    if (shownModifier_ == modifier)
        return;
    shownModifier_ = modifier;
    while (QLayoutItem* item = badges_->takeAt(0)) {
        // Deleting a layout item leaves its widget alive, so both are deleted, the widget first
        // while the item can still name it.
        delete item->widget();
        delete item;
    }
    auto* grid = badges_->parentWidget();
    int line = 0;
    for (const MediaShortcutSummaryRow& row : mediaShortcutSummaryRows()) {
        badges_->addWidget(new KitText(qText(row.label), kitFont(12), KitText::Role::secondary, false,
                                       grid),
                           line, 0);
        badges_->addWidget(new TandrelMediaShortcutBadge(qText(symbol(modifier)), row.includeShift, row.mediaKeys, grid),
                           line, 1, Qt::AlignLeft);
        ++line;
    }
}

void ShortcutsTab::refresh()
{
    const bool linked = view_.coordinator().linkHardwareVolumeKeys().get();
    mediaKeys_->setOn(linked);
    revealBlock(modifierBlock_, linked, MotionCurve::spring(0.28, 0.85), RevealTransition::opacityMoveFromTop);
    const FunctionKeyModifier modifier = currentModifier(hotKeys_);
    modifierPicker_->setTitle(qText(displayName(modifier)));
    showBadges(modifier);

    const auto rows = shortcutRecorderRows(hotKeys_ ? hotKeys_->shortcuts().get() : HotKeyShortcuts {},
                                           view_.recordingAction());
    // Matched by position: shortcutRecorderRows() has to give the same actions in the same order
    // as in the constructor, and no more rows than recorders_ holds.
    for (std::size_t i = 0; i < rows.size(); ++i)
        recorders_[i]->setState(rows[i].combo, rows[i].isRecording);
}

} // namespace tandrel
