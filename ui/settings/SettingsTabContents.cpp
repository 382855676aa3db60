/*
 * Maps a tab to a newly made page, which SettingsView puts in its stack; the stack then owns it.
 */
#include "ui/settings/SettingsTabContents.h"

#include "ui/settings/AutomationTab.h"
#include "ui/settings/GeneralTab.h"
#include "ui/settings/MixerTab.h"
#include "ui/settings/PermissionsTab.h"
#include "ui/settings/SettingsCard.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/ShortcutsTab.h"
#include "ui/settings/SpeakersTab.h"
#include "ui/settings/SupportTab.h"

namespace tandrel {

// ShortcutsTab's constructor already uses the view's refresher and shortcut recording, so both
// must exist before this is called.
QWidget* makeSettingsTabContent(SettingsTab tab, SettingsView& view)
{
    // Without a default label a compiler can warn when a new tab has no case.
    switch (tab) {
    case SettingsTab::general:
        return new GeneralTab(view);
    case SettingsTab::automation:
        return new AutomationTab(view);
    case SettingsTab::shortcuts:
        return new ShortcutsTab(view);
    case SettingsTab::mixer:
        return new MixerTab(view);
    case SettingsTab::permissions:
        return new PermissionsTab(view);
    case SettingsTab::speakers:
        return new SpeakersTab(view);
    case SettingsTab::support:
        return new SupportTab(view, SupportTabServices::forRunningProgram(&view));
    }
    return new SettingsTabScrollContainer; // no such tab: an empty column
}

} // namespace tandrel
