/*
 * Installs a margin-free horizontal layout on a widget, which must not have one yet.
 */
#include "ui/settings/TabLayout.h"

#include <QHBoxLayout>
#include <QWidget>

namespace tandrel {

QHBoxLayout* plainRow(QWidget* owner, int spacing)
{
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

} // namespace tandrel
