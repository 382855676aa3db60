#pragma once

class QHBoxLayout;
class QWidget;

namespace tandrel {

class SettingsTabScrollContainer;

// The tab's scrolling column, filling `tab`; the tab adds its cards to it.
SettingsTabScrollContainer* tabScrollContainer(QWidget* tab);
// A horizontal layout on `owner` without margins.
QHBoxLayout* plainRow(QWidget* owner, int spacing);

} // namespace tandrel
