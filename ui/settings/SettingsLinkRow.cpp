/*
 * Builds one row with a symbol, a label and a button that asks the settings view to open a system
 * page. The view is also asked, once while building, whether that page can be opened.
 */
#include "ui/settings/SettingsLinkRow.h"

#include "ui/kit/KitFont.h"
#include "ui/kit/KitSymbol.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelButton.h"
#include "ui/settings/SettingsView.h"

#include <QHBoxLayout>

#include <string>

namespace tandrel {

QWidget* settingsLinkRow(SettingsView& view, const QString& symbol, const QString& label, const QString& buttonIcon,
                         std::string_view address, const QString& buttonTitle)
{
    auto* row = new QWidget;
    row->setMinimumHeight(34);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new KitSymbol(symbol, 11.5, SymbolIcon::Weight::medium, KitSymbol::Role::secondary, row));
    layout->addWidget(new KitText(label, kitFont(11.5, QFont::Medium), KitText::Role::secondary, false, row));
    layout->addStretch(1);
    TandrelButton::Options options;
    options.icon = buttonIcon;
    // The handler keeps its own copy of the address, since the string_view may not outlive this
    // call, but only a reference to the view, which must therefore outlive the button.
    auto* button = new TandrelButton(buttonTitle, options,
                                     [&view, address = std::string(address)] { view.openSystemSettingsPane(address); },
                                     row);
    layout->addWidget(button);
    // A page this desktop does not have, or whose tool is missing, gets no button that does nothing.
    button->setVisible(view.canOpenSystemSettingsPane(address));
    return row;
}

} // namespace tandrel
