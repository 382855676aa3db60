#pragma once

#include "platform/defaults/DefaultsValue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// The user-defaults store: typed values under string keys.
// Any thread; every call takes the store's lock, and a change is stored (and, for a file
// store, written) before the call returns.
//
// A change has no failure path for the caller: a value that cannot be stored (a non-finite
// double, a key or string that is not UTF-8, nesting deeper than kMaxNestingDepth, a value beyond
// the bounds below) is refused with a log line and leaves the key as it was.
class UserDefaults {
public:
    // Containers nested in one key's value, counted as in the file: a dictionary, a string
    // array and a data value each count one level, the store itself one more.
    static constexpr int kMaxNestingDepth = 64;
    // Bounds on what one value may hold: keys (the store's and a dictionary's) and the entries of
    // a string list are names or ids; other strings are free text.
    static constexpr std::size_t kMaxNameBytes = 1024;
    static constexpr std::size_t kMaxTextBytes = 16 * 1024;
    static constexpr std::size_t kMaxListEntries = 512;
    // A data value holds a component's own JSON document (at most kMaxListEntries records of
    // names and ids) or a copy set aside; every change rewrites the whole file with it.
    static constexpr std::size_t kMaxDataBytes = 4 * 1024 * 1024;
    // A value that could not be read is kept beside its key: the newest copy under
    // "<key>.unreadable", the older ones under "<key>.unreadable-2" and "<key>.unreadable-3".
    static constexpr std::string_view kUnreadableSuffix = ".unreadable";
    static constexpr int kAsideCopiesKept = 3;
    // A copy larger than this would be written again with every change: a file store keeps the
    // whole file as it was instead, once (see FileUserDefaults).
    static constexpr std::size_t kMaxAsideBytes = 1024 * 1024;

    virtual ~UserDefaults() = default;

    virtual std::optional<DefaultsValue> objectForKey(std::string_view key) const = 0;
    virtual bool contains(std::string_view key) const = 0;
    virtual void set(std::string_view key, DefaultsValue value) = 0;
    // Several keys at once, each checked as by set(); a file store writes the file once.
    virtual void setValues(DefaultsDictionary changes);
    virtual void remove(std::string_view key) = 0;
    // Every key and value of the store.
    virtual DefaultsDictionary dictionaryRepresentation() const = 0;

    // The name of the `copy`-th newest copy set aside for `key` (1: the newest). Always within
    // kMaxNameBytes: the copies of a longer key share a cut stem that ends with a hash of the key.
    static std::string asideKeyName(std::string_view key, int copy = 1);
    // Whether `name` is such a copy's name.
    static bool isAsideKeyName(std::string_view name);
    // The changes that make `value` the newest copy set aside for `key`, the older ones moving down
    // one place and the fourth dropped; none when a kept copy already equals `value`. `lookup`
    // reads the current copies.
    template <class Lookup>
    static DefaultsDictionary asideChanges(const Lookup& lookup, std::string_view key, DefaultsValue value);
    // Keeps `value`, which could not be read as the setting under `key`, as the key's newest copy
    // set aside, with one write; `key` itself is left as it is.
    virtual void keepAside(std::string_view key, DefaultsValue value);

    // The value under `key` when it is present and of that kind; a value of another kind reads
    // as absent, so that the caller applies its own default.
    std::optional<bool> boolForKey(std::string_view key) const { return typed<bool>(key); }
    std::optional<std::int64_t> integerForKey(std::string_view key) const { return typed<std::int64_t>(key); }
    std::optional<double> doubleForKey(std::string_view key) const { return typed<double>(key); }
    std::optional<std::string> stringForKey(std::string_view key) const { return typed<std::string>(key); }
    std::optional<std::vector<std::string>> stringArrayForKey(std::string_view key) const
    {
        return typed<std::vector<std::string>>(key);
    }
    std::optional<DefaultsData> dataForKey(std::string_view key) const { return typed<DefaultsData>(key); }
    std::optional<DefaultsDictionary> dictionaryForKey(std::string_view key) const
    {
        return typed<DefaultsDictionary>(key);
    }

protected:
    // checkStorable() with the log line of a refusal; true when the value may be stored.
    static bool acceptsValue(std::string_view key, const DefaultsValue& value);

private:
    template <class T>
    std::optional<T> typed(std::string_view key) const
    {
        auto object = objectForKey(key);
        if (!object)
            return std::nullopt;
        if (auto* value = object->as<T>())
            return std::move(*value);
        return std::nullopt;
    }
};

template <class Lookup>
DefaultsDictionary UserDefaults::asideChanges(const Lookup& lookup, std::string_view key, DefaultsValue value)
{
    std::vector<DefaultsValue> copies{std::move(value)};
    for (int copy = 1; copy <= kAsideCopiesKept; ++copy) {
        std::optional<DefaultsValue> kept = lookup(asideKeyName(key, copy));
        if (!kept)
            continue;
        if (*kept == copies.front())
            return {};
        if (static_cast<int>(copies.size()) < kAsideCopiesKept)
            copies.push_back(std::move(*kept));
    }
    DefaultsDictionary changes;
    for (int copy = 1; copy <= static_cast<int>(copies.size()); ++copy)
        changes.insert_or_assign(asideKeyName(key, copy), std::move(copies[static_cast<std::size_t>(copy - 1)]));
    return changes;
}

} // namespace tandrel
