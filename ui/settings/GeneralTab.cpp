/*
 * Builds the general settings tab and keeps its controls in step with the coordinator. Switches
 * are described by GeneralTabSetting entries, which the constructor turns into rows;
 * timeoutSection adds the picker and stepper for the silence timeout. A control writes to the
 * coordinator or the view and then asks for a refresh, which comes back to refresh to update the
 * widgets. The coordinator and the view hold the settings, so the widgets only mirror them.
 */
#include "ui/settings/GeneralTab.h"

#include "coordinator/StereoCoordinator.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitMenu.h"
#include "ui/kit/Motion.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelMenuPicker.h"
#include "ui/kit/TandrelNumericStepperField.h"
#include "ui/kit/TandrelSettingsToggleRow.h"
#include "ui/settings/QtText.h"
#include "ui/settings/SettingsCard.h"
#include "ui/settings/SettingsLinkRow.h"
#include "ui/settings/SettingsRefresh.h"
#include "ui/settings/SettingsReveal.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/TabLayout.h"
#include "ui/settings/model/GeneralTabModel.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

namespace tandrel {

// A switch bound to one of the coordinator's Bool settings.
struct GeneralTabSetting {
    const char* icon;
    const char* title;
    // Null means the subtitle is worked out at run time from the detected headphones.
    const char* subtitle;
    // Pointers to the coordinator's getter and setter let one piece of code serve all the
    // switches. The getter is called anew at each refresh, so no value is stored here.
    const Published<bool>& (StereoCoordinator::*read)() const;
    void (StereoCoordinator::*write)(bool);
};

namespace {

// The tab keeps the addresses of these entries, so they need to live as long as the program, as
// constants at namespace scope do.
constexpr GeneralTabSetting kStartup[] = {
    {"laptopcomputer", "Open at login", "Launch Tandrel in the menu bar on Mac startup.",
     &StereoCoordinator::launchAtLogin, &StereoCoordinator::setLaunchAtLogin},
    {"bolt.horizontal.circle", "Stream on launch", "Connect to your speaker pair when Tandrel opens.",
     &StereoCoordinator::autoConnectOnLaunch, &StereoCoordinator::setAutoConnectOnLaunch},
    {"play.circle", "Resume with routed app",
     "Reconnect when a selected app starts playing, including after sleep or restart.",
     &StereoCoordinator::autoResumeWithAssociatedApp, &StereoCoordinator::setAutoResumeWithAssociatedApp},
};
// Its subtitle names the detected headphones; it is set at each refresh.
constexpr GeneralTabSetting kHeadphones {"airpodspro", "Pause for headphones", nullptr,
                                   &StereoCoordinator::autoPauseOnHeadphones,
                                   &StereoCoordinator::setAutoPauseOnHeadphones};
constexpr GeneralTabSetting kSilence {"moon.zzz", "Stop after silence", "End streaming when idle so speakers can sleep.",
                                &StereoCoordinator::autoStopOnSilenceEnabled,
                                &StereoCoordinator::setAutoStopOnSilenceEnabled};
constexpr GeneralTabSetting kAlerts {"bell.badge", "Connection alerts",
                               "Notify when a speaker sleeps or another device takes over.",
                               &StereoCoordinator::enableNotifications, &StereoCoordinator::setEnableNotifications};

} // namespace

GeneralTab::GeneralTab(SettingsView& view, QWidget* parent) : QWidget(parent), view_(view)
{
    auto* container = SettingsTabScrollContainer::fill(this);

    // Makes the row for one setting and files it for later refreshes. The row goes into toggles_
    // and the setting into settings_ at the same index, which refresh relies on to pair them; a
    // switch added to one list alone would shift the pairs after it.
    auto add = [this](SettingsSectionCard* card, const GeneralTabSetting& setting) {
        StereoCoordinator& coordinator = view_.coordinator();
        const QString subtitle = setting.subtitle
            ? QString::fromUtf8(setting.subtitle)
            : qText(pauseForHeadphonesSubtitle(coordinator.detectedHeadphoneName().get()));
        // The closure copies the setter pointer but reaches the coordinator through the view on
        // each click. Refreshing straight after the write lets dependent parts follow, such as the
        // timeout block when the silence switch changes.
        auto* row = settingsToggleRow(setting.icon, setting.title, subtitle, (coordinator.*setting.read)().get(),
                                      [this, write = setting.write](bool on) {
                                          (view_.coordinator().*write)(on);
                                          view_.refresh().refreshNow();
                                      });
        card->add(settingsCardRow(row));
        toggles_.push_back(row);
        // Stores the address of the entry and no copy, so the argument must outlive the tab.
        settings_.push_back(&setting);
        return row;
    };

    auto* startup = new SettingsSectionCard(QStringLiteral("Startup"));
    // The loop variable must stay a reference: add keeps its address, and a copy would be gone
    // after each round.
    for (const GeneralTabSetting& setting : kStartup) {
        add(startup, setting);
        // A divider follows the last switch too, because the login items row comes after it.
        startup->add(settingsCardDivider());
    }
    // This one opens the folder of autostart entries, not a settings page.
    startup->add(settingsCardRow(settingsLinkRow(view_, "arrow.up.forward.app", "Login Items", "arrow.up.forward.app",
                                                 "x-apple.systempreferences:com.apple.LoginItems-Settings.extension",
                                                 QStringLiteral("Autostart Folder\u2026"))));
    container->addBlock(startup);

    auto* power = new SettingsSectionCard(QStringLiteral("Automation & Power"));
    // This row is also kept by itself, since refresh rewrites its subtitle as the headphones
    // change.
    headphones_ = add(power, kHeadphones);
    power->add(settingsCardDivider());
    add(power, kSilence);
    power->add(timeoutSection());
    container->addBlock(power);

    auto* notifications = new SettingsSectionCard(QStringLiteral("Notifications"));
    add(notifications, kAlerts);
    notifications->add(settingsCardDivider());
    notifications->add(settingsCardRow(settingsLinkRow(
        view_, "bell", "Notification settings", "arrow.up.forward",
        "x-apple.systempreferences:com.apple.Notifications-Settings.extension")));
    container->addBlock(notifications);

    // Registration and the first refresh come last because refresh uses the rows, timeoutBlock_,
    // picker_ and stepper_ without null checks. The direct call gives the picker its title, which
    // is not set when it is built.
    view_.refresh().add(this, [this] { refresh(); });
    refresh();
}

QWidget* GeneralTab::timeoutSection()
{
    timeoutBlock_ = new QWidget;
    auto* block = new QVBoxLayout(timeoutBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(0);
    // The divider belongs to the block and not to the card, so it is hidden together with the
    // timeout rows and leaves no stray line.
    block->addWidget(settingsCardDivider());

    auto* rows = new QWidget;
    auto* stack = new QVBoxLayout(rows);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    auto* timeout = new QWidget(rows);
    auto* timeoutRow = plainRow(timeout, 6);
    timeoutRow->addWidget(new KitText(QStringLiteral("Timeout"), kitFont(12.5, QFont::Medium), KitText::Role::secondary,
                                      false, timeout));
    timeoutRow->addStretch(1);
    // The entries are built inside the callback, so the check mark reflects the mode and minutes
    // at the time it runs, not those at construction.
    picker_ = new TandrelMenuPicker({}, std::nullopt, TandrelControlSize::regular, false, [this](QMenu* menu) {
        const StereoCoordinator& coordinator = view_.coordinator();
        // The selection depends on the custom flag as well as the minutes, because a custom
        // duration may equal one of the listed ones.
        const int selected = SilenceTimeoutPicker::selection(view_.isCustomSilenceModeSelected(),
                                                             coordinator.autoStopSilenceMinutes().get());
        for (const auto& item : SilenceTimeoutPicker::items()) {
            if (item.tag == SilenceTimeoutPicker::customTag)
                menu->addSeparator();
            QAction* action = menu->addAction(menuText(qText(item.title)));
            action->setCheckable(true);
            action->setChecked(item.tag == selected);
            // The tag is copied into the closure, as the loop's item is not kept. Passing the tab
            // as context ends the connection when the tab is destroyed.
            connect(action, &QAction::triggered, this, [this, tag = item.tag] { chooseTimeout(tag); });
        }
    }, timeout);
    picker_->setFixedWidth(150);
    timeoutRow->addWidget(picker_);
    stack->addWidget(timeout);

    customRow_ = new QWidget(rows);
    auto* customLayout = plainRow(customRow_, 10);
    customLayout->addWidget(new KitText(QStringLiteral("Custom duration"), kitFont(11.5), KitText::Role::secondary, false,
                                        customRow_));
    customLayout->addStretch(1);
    // The range comes from the coordinator's own limits, in steps of one minute.
    stepper_ = new TandrelNumericStepperField(view_.coordinator().autoStopSilenceMinutes().get(),
                                              StereoCoordinator::minSilenceMinutes, StereoCoordinator::maxSilenceMinutes,
                                              1, QStringLiteral("min"), [this](int minutes) {
                                                  // Changes the duration but leaves the view's custom
                                                  // flag as it is, so stepping onto a listed duration
                                                  // does not by itself end the custom mode.
                                                  view_.coordinator().setAutoStopSilenceMinutes(minutes);
                                                  view_.refresh().refreshNow();
                                              },
                                              customRow_);
    customLayout->addWidget(stepper_);
    stack->addWidget(customRow_);

    block->addWidget(settingsCardRow(rows));
    return timeoutBlock_;
}

void GeneralTab::chooseTimeout(int tag)
{
    // A choice carries the custom flag and, in some cases, minutes. Without minutes the stored
    // duration stays, so the stepper carries on from the last value.
    const SilenceTimeoutPicker::Choice choice = SilenceTimeoutPicker::choose(tag);
    view_.setCustomSilenceModeSelected(choice.customSelected);
    if (choice.minutes)
        view_.coordinator().setAutoStopSilenceMinutes(*choice.minutes);
    // Runs after both writes, so the refresh it asks for sees the new flag and the new minutes
    // together.
    view_.refresh().refreshNow();
}

void GeneralTab::refresh()
{
    const StereoCoordinator& coordinator = view_.coordinator();
    // Both lists are filled side by side in the constructor, so one index gives a switch and its
    // setting.
    for (std::size_t i = 0; i < toggles_.size(); ++i)
        toggles_[i]->setOn((coordinator.*settings_[i]->read)().get());
    // Headphones that come, change or go: the subtitle cross-fades and the row's height follows.
    headphones_->setSubtitle(qText(pauseForHeadphonesSubtitle(coordinator.detectedHeadphoneName().get())),
                             MotionCurve::spring(0.24, 0.85));

    // Read once and used for the custom test, the picker's title and the stepper, so the three
    // agree within one refresh.
    const int minutes = coordinator.autoStopSilenceMinutes().get();
    const bool custom = SilenceTimeoutPicker::isCustomDuration(view_.isCustomSilenceModeSelected(), minutes);
    // The whole block follows the silence switch. The custom row lies inside it and has its own
    // condition below, so it is seen only when both hold.
    revealBlock(timeoutBlock_, coordinator.autoStopOnSilenceEnabled().get(), MotionCurve::spring(0.28, 0.85),
                RevealTransition::opacityMoveFromTop);
    const int selected = SilenceTimeoutPicker::selection(view_.isCustomSilenceModeSelected(), minutes);
    // The title is taken from the item whose tag is selected; if none had that tag, the picker
    // would keep its former title.
    for (const auto& item : SilenceTimeoutPicker::items()) {
        if (item.tag == selected)
            picker_->setTitle(qText(item.title));
    }
    revealBlock(customRow_, custom, MotionCurve::spring(0.26, 0.85), RevealTransition::opacityMoveFromTop);
    // Holds back the stepper's own Qt signals until this function returns, so that showing the
    // stored value is not announced as an edit. The stepper's callback itself asks for a refresh,
    // which makes this matter when the user is stepping.
    const QSignalBlocker quiet(stepper_);
    stepper_->setValue(minutes);
}

} // namespace tandrel
