#include "ui/settings/SettingsTabContents.h"

#include "ui/settings/PermissionsTab.h"
#include "ui/settings/SettingsCard.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SpeakersTab.h"

namespace tandrel {

QWidget* makeSettingsTabContent(SettingsTab tab, SettingsView& view)
{
    switch (tab) {
    case SettingsTab::permissions:
        return new PermissionsTab(view);
    case SettingsTab::speakers:
        return new SpeakersTab(view);
    case SettingsTab::mixer:
    case SettingsTab::general:
    case SettingsTab::shortcuts:
    case SettingsTab::automation:
    case SettingsTab::support:
        break;
    }
    // Placeholder: a tab whose content is not built yet shows an empty column.
    return new SettingsTabScrollContainer;
}

} // namespace tandrel
