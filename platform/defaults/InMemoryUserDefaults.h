#pragma once

#include "platform/defaults/UserDefaults.h"

#include <mutex>

namespace tandrel {

// A store that lives in memory only, for tests; it accepts and refuses exactly the values that
// the file store does. Any thread, takes `lock_`.
class InMemoryUserDefaults final : public UserDefaults {
public:
    std::optional<DefaultsValue> objectForKey(std::string_view key) const override;
    bool contains(std::string_view key) const override;
    void set(std::string_view key, DefaultsValue value) override;
    void remove(std::string_view key) override;
    DefaultsDictionary dictionaryRepresentation() const override;

private:
    mutable std::mutex lock_;
    DefaultsDictionary values_; // guarded by lock_
};

} // namespace tandrel
