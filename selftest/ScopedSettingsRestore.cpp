/*
 * Reads the listed keys at construction and writes them back in the destructor, so the settings
 * store must outlive the object; removeAll() clears the keys in between and leaves the saved
 * values alone.
 */
#include "selftest/ScopedSettingsRestore.h"

#include "platform/defaults/UserDefaults.h"

namespace tandrel {

ScopedSettingsRestore::ScopedSettingsRestore(UserDefaults& defaults, std::initializer_list<const char*> keys)
    : defaults_(defaults)
{
    for (const char* key : keys)
        saved_.emplace_back(key, defaults_.objectForKey(key));
}

ScopedSettingsRestore::~ScopedSettingsRestore()
{
    for (auto& [key, value] : saved_) {
        if (value)
            defaults_.set(key, *value);
        else
            defaults_.remove(key);
    }
}

void ScopedSettingsRestore::removeAll()
{
    for (const auto& entry : saved_)
        defaults_.remove(entry.first);
}

} // namespace tandrel
