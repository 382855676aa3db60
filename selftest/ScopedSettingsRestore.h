#pragma once

#include "platform/defaults/DefaultsValue.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tandrel {

class UserDefaults;

// Saves some keys on construction and puts them back when it goes, whatever way the scope
// ends: a saved value is written back with its own kind, a key that was absent is removed.
// Main thread only.
class ScopedSettingsRestore {
public:
    ScopedSettingsRestore(UserDefaults& defaults, std::initializer_list<const char*> keys);
    ~ScopedSettingsRestore();
    ScopedSettingsRestore(const ScopedSettingsRestore&) = delete;
    ScopedSettingsRestore& operator=(const ScopedSettingsRestore&) = delete;

    // Removes every saved key now (it is still restored at the end).
    void removeAll();

private:
    UserDefaults& defaults_;
    std::vector<std::pair<std::string, std::optional<DefaultsValue>>> saved_;
};

} // namespace tandrel
