#pragma once

#include "tests/ui/settings/SettingsFixture.h"

#include "ui/kit/TandrelSettingsToggleRow.h"
#include "ui/kit/TandrelSwitch.h"

#include <QTest>

#include <utility>
#include <vector>

namespace tandrel::testing {

// Options with a store seeded before anything reads it.
inline SettingsFixture::Options seededOptions(std::function<void(UserDefaults&)> seed)
{
    SettingsFixture::Options options;
    options.seed = std::move(seed);
    return options;
}

// Options with the given key monitor.
inline SettingsFixture::Options monitorOptions(std::shared_ptr<KeyDownMonitor> monitor)
{
    SettingsFixture::Options options;
    options.keyMonitor = std::move(monitor);
    return options;
}

// Keeps renders of the window as "<name>-light" and "<name>-dark"; the dark scheme stays.
inline void renderBothSchemes(SettingsFixture& fixture, const QString& name)
{
    for (bool dark : {false, true}) {
        fixture.setDark(dark);
        fixture.render(name + (dark ? "-dark" : "-light"));
    }
}

// The tab's page, selected and settled.
template <class Tab>
Tab& showTab(SettingsFixture& fixture, SettingsTab tab)
{
    fixture.view().selectTab(tab);
    fixture.settle();
    return *qobject_cast<Tab*>(fixture.view().tabContent(tab));
}

// A click on each listed switch stores the opposite of what it showed under its key, and the
// switch shows what was stored.
inline void expectSwitchesStore(SettingsFixture& fixture, const std::vector<TandrelSettingsToggleRow*>& toggles,
                                const std::vector<std::pair<std::size_t, const char*>>& keys)
{
    for (const auto& [index, key] : keys) {
        auto* row = toggles.at(index);
        const bool before = row->isOn();
        QTest::mouseClick(row->toggle(), Qt::LeftButton);
        fixture.settle();
        EXPECT_EQ(fixture.stored(key), DefaultsValue(!before)) << key;
        EXPECT_EQ(row->isOn(), !before) << key;
    }
}

} // namespace tandrel::testing
