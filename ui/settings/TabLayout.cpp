#include "ui/settings/TabLayout.h"

#include "ui/settings/SettingsCard.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tandrel {

SettingsTabScrollContainer* tabScrollContainer(QWidget* tab)
{
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* container = new SettingsTabScrollContainer(tab);
    layout->addWidget(container);
    return container;
}

QHBoxLayout* plainRow(QWidget* owner, int spacing)
{
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

} // namespace tandrel
