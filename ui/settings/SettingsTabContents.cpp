#include "ui/settings/SettingsTabContents.h"

#include "ui/settings/SettingsCard.h"
#include "ui/settings/SettingsView.h"

namespace tandrel {

QWidget* makeSettingsTabContent(SettingsTab tab, SettingsView& view)
{
    (void)view;
    switch (tab) {
    case SettingsTab::speakers:
    case SettingsTab::permissions:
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
