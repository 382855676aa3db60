/*
 * Passes settings calls through to the wrapped store and notes the keys given to set() and
 * remove(). restoreTouchedKeys() then compares each noted key with the dictionary copied at
 * construction, and writes or removes only where the store now differs.
 */
#include "selftest/RecordingUserDefaults.h"

namespace tandrel {

RecordingUserDefaults::RecordingUserDefaults(std::shared_ptr<UserDefaults> store)
    : store_(std::move(store))
    , original_(store_->dictionaryRepresentation())
{
}

std::optional<DefaultsValue> RecordingUserDefaults::objectForKey(std::string_view key) const
{
    return store_->objectForKey(key);
}

bool RecordingUserDefaults::contains(std::string_view key) const
{
    return store_->contains(key);
}

void RecordingUserDefaults::set(std::string_view key, DefaultsValue value)
{
    // Noted before the write, so a key whose write throws is still looked at on restore.
    touch(key);
    store_->set(key, std::move(value));
}

void RecordingUserDefaults::remove(std::string_view key)
{
    touch(key);
    store_->remove(key);
}

DefaultsDictionary RecordingUserDefaults::dictionaryRepresentation() const
{
    return store_->dictionaryRepresentation();
}

void RecordingUserDefaults::touch(std::string_view key)
{
    std::lock_guard guard(lock_);
    touched_.emplace(key);
}

std::vector<std::string> RecordingUserDefaults::restoreTouchedKeys()
{
    std::set<std::string> touched;
    {
        std::lock_guard guard(lock_);
        // The swap empties the set, so a second call handles only keys touched since, and the
        // store is called below without the lock held.
        touched.swap(touched_);
    }
    std::vector<std::string> restored;
    for (const auto& key : touched) {
        auto original = original_.find(key);
        auto now = store_->objectForKey(key);
        // The key had no value at construction, so it is removed if it has one now.
        if (original == original_.end()) {
            if (now) {
                store_->remove(key);
                restored.push_back("Réglage de vérification retiré : " + key);
            }
        } else if (!now || !(*now == original->second)) {
            store_->set(key, original->second);
            restored.push_back("Réglage restauré après vérification : " + key);
        }
    }
    return restored;
}

} // namespace tandrel
