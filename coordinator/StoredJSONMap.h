#pragma once

#include "core/Result.h"
#include "platform/defaults/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tandrel {

// Maps kept in the settings store as data values holding one JSON object ("id" -> entry).
// Main thread only (the store itself may be shared).
namespace stored_json_map {

// The JSON object under `key`, or why it cannot be read; none when the key is absent.
Result<std::optional<nlohmann::json>> readObject(const UserDefaults& defaults, std::string_view key);
// Keeps an undecodable value beside the key ("<key>.unreadable") with one error line, before the
// next write replaces it.
void setAsideUnreadable(UserDefaults& defaults, std::string_view key, const std::string& reason);
void writeObject(UserDefaults& defaults, std::string_view key, const nlohmann::json& object);

// The decoded map; empty when the key is absent or when anything in it cannot be decoded, in
// which case the stored value is set aside first.
template <class Entry>
std::map<std::string, Entry> load(
    UserDefaults& defaults, std::string_view key, const std::function<Result<Entry>(const nlohmann::json&)>& decode)
{
    auto object = readObject(defaults, key);
    if (!object) {
        setAsideUnreadable(defaults, key, object.error().message);
        return {};
    }
    std::map<std::string, Entry> map;
    if (!object->has_value())
        return map;
    for (const auto& [id, json] : (*object)->items()) {
        auto entry = decode(json);
        if (!entry) {
            setAsideUnreadable(defaults, key, "\"" + id + "\": " + entry.error().message);
            return {};
        }
        map.emplace(id, std::move(*entry));
    }
    return map;
}

template <class Entry>
void persist(UserDefaults& defaults, std::string_view key, const std::map<std::string, Entry>& map,
    const std::function<nlohmann::json(const Entry&)>& encode)
{
    auto object = nlohmann::json::object();
    for (const auto& [id, entry] : map)
        object[id] = encode(entry);
    writeObject(defaults, key, object);
}

} // namespace stored_json_map
} // namespace tandrel
