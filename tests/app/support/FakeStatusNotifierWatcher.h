#pragma once

#include "tests/support/TreePath.h"
#include "tests/support/dbus/FakeBusService.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace tandrel::testing {

// Runs the fake tray watcher (FakeStatusNotifierWatcherProgram.cpp) on a private bus, and plays
// the tray host towards the items that register with it. Test thread only (blocking calls).
class FakeStatusNotifierWatcher : public FakeBusService {
public:
    explicit FakeStatusNotifierWatcher(const PrivateBus& bus)
        : FakeBusService(
            bus, { tandrel::test::treePath(TANDREL_FAKE_WATCHER), bus.address() }, "org.kde.StatusNotifierWatcher")
    {
    }

    // "bus-name/object-path" of each registered item.
    std::vector<std::string> registeredItems()
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        char** list = nullptr;
        std::vector<std::string> items;
        if (sd_bus_get_property_strv(client().get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                     "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems", &error, &list)
            >= 0) {
            for (char** item = list; item && *item; ++item) {
                items.emplace_back(*item);
                std::free(*item);
            }
            std::free(list);
        }
        sd_bus_error_free(&error);
        return items;
    }

    // A string property of the item (IconName, IconThemePath…), as a tray host reads it; empty
    // when the item has none.
    std::string itemProperty(const std::string& item, const char* property)
    {
        auto slash = item.find('/');
        sd_bus_error error = SD_BUS_ERROR_NULL;
        char* value = nullptr;
        std::string text;
        if (sd_bus_get_property_string(client().get(), item.substr(0, slash).c_str(), item.substr(slash).c_str(),
                                       "org.kde.StatusNotifierItem", property, &error, &value)
            >= 0) {
            text = value;
            std::free(value);
        }
        sd_bus_error_free(&error);
        return text;
    }

    // The title of the item's ToolTip (icon name, pixmaps, title, text).
    std::string toolTipTitle(const std::string& item)
    {
        auto slash = item.find('/');
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::string title;
        if (sd_bus_get_property(client().get(), item.substr(0, slash).c_str(), item.substr(slash).c_str(),
                                "org.kde.StatusNotifierItem", "ToolTip", &error, &reply, "(sa(iiay)ss)")
            >= 0) {
            const char* icon = nullptr;
            const char* text = nullptr;
            if (sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") >= 0 && sd_bus_message_read(reply, "s", &icon) >= 0
                && sd_bus_message_skip(reply, "a(iiay)") >= 0 && sd_bus_message_read(reply, "s", &text) >= 0)
                title = text;
            sd_bus_message_unref(reply);
        }
        sd_bus_error_free(&error);
        return title;
    }

    // A left click on the item, as a tray host sends it.
    bool activate(const std::string& item)
    {
        auto slash = item.find('/');
        auto service = item.substr(0, slash);
        auto path = item.substr(slash);
        auto* reply = client().call(service.c_str(), path.c_str(), "org.kde.StatusNotifierItem", "Activate", "ii", 10, 10);
        sd_bus_message_unref(reply);
        return reply != nullptr;
    }
};

} // namespace tandrel::testing
