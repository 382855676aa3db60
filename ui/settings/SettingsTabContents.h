#pragma once

#include "coordinator/SettingsTab.h"

class QWidget;

namespace tandrel {

class SettingsView;

// The page of one tab, built once when the view is made. Each tab's builder is called from here.
QWidget* makeSettingsTabContent(SettingsTab tab, SettingsView& view);

} // namespace tandrel
