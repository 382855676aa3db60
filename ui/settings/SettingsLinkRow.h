#pragma once

#include <QString>

#include <string_view>

class QWidget;

namespace tandrel {

class SettingsView;

// A row that sends the user to a page of the system's settings: the symbol and label (11.5
// medium, secondary), a spacer, and a bordered button with `buttonIcon`, named for what it opens
// ("System Settings…" for a settings page); at least 34 high. Place it in a settingsCardRow.
QWidget* settingsLinkRow(SettingsView& view, const QString& symbol, const QString& label, const QString& buttonIcon,
                         std::string_view address, const QString& buttonTitle = QStringLiteral("System Settings\u2026"));

} // namespace tandrel
