#pragma once

#include "platform/defaults/UserDefaults.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace tandrel {

// The settings store as the verification run sees it: every call goes to the real store, and
// the keys that the run writes or removes are remembered, so that at the end exactly those keys
// go back to the values they had when the run began (a running tray application's own writes
// to other keys survive). Any thread, takes `lock`.
class RecordingUserDefaults final : public UserDefaults {
public:
    explicit RecordingUserDefaults(std::shared_ptr<UserDefaults> store);

    std::optional<DefaultsValue> objectForKey(std::string_view key) const override;
    bool contains(std::string_view key) const override;
    void set(std::string_view key, DefaultsValue value) override;
    void remove(std::string_view key) override;
    DefaultsDictionary dictionaryRepresentation() const override;

    // Puts every touched key back to its value at construction (or removes it) where it differs
    // now; returns one log text per key put back.
    std::vector<std::string> restoreTouchedKeys();

private:
    void touch(std::string_view key);

    const std::shared_ptr<UserDefaults> store_;
    const DefaultsDictionary original_;
    mutable std::mutex lock_;
    std::set<std::string> touched_;
};

} // namespace tandrel
