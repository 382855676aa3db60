#include "platform/defaults/InMemoryUserDefaults.h"

namespace tandrel {

std::optional<DefaultsValue> InMemoryUserDefaults::objectForKey(std::string_view key) const
{
    std::lock_guard lock(lock_);
    auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

bool InMemoryUserDefaults::contains(std::string_view key) const
{
    std::lock_guard lock(lock_);
    return values_.contains(key);
}

void InMemoryUserDefaults::set(std::string_view key, DefaultsValue value)
{
    if (!acceptsValue(key, value))
        return;
    std::lock_guard lock(lock_);
    values_.insert_or_assign(std::string(key), std::move(value));
}

void InMemoryUserDefaults::remove(std::string_view key)
{
    std::lock_guard lock(lock_);
    if (auto found = values_.find(key); found != values_.end())
        values_.erase(found);
}

DefaultsDictionary InMemoryUserDefaults::dictionaryRepresentation() const
{
    std::lock_guard lock(lock_);
    return values_;
}

} // namespace tandrel
