/*
 * Turns the map of remembered application records into JSON text and back, where one bad record
 * makes the whole decode fail, so a caller gets the full map or nothing.
 */
#include "capture/PersistedAppMetadata.h"

#include <nlohmann/json.hpp>

namespace tandrel {

std::string encodeSavedAppMetadata(const SavedAppMetadata& metadata)
{
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, record] : metadata) {
        nlohmann::json item = { { "bundleID", record.bundleID }, { "displayName", record.displayName } };
        // An unknown path leaves the key out instead of writing null; the decoder reads both as no
        // path.
        if (record.bundlePath)
            item["bundlePath"] = *record.bundlePath;
        object[key] = std::move(item);
    }
    return object.dump();
}

std::optional<SavedAppMetadata> decodeSavedAppMetadata(std::string_view json)
{
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // test catches.
    auto object = nlohmann::json::parse(json, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return std::nullopt;
    SavedAppMetadata result;
    for (const auto& [key, item] : object.items()) {
        if (!item.is_object())
            return std::nullopt;
        auto bundleID = item.find("bundleID");
        auto displayName = item.find("displayName");
        if (bundleID == item.end() || !bundleID->is_string() || displayName == item.end() || !displayName->is_string())
            return std::nullopt;
        PersistedAppMetadata record { bundleID->get<std::string>(), displayName->get<std::string>(), std::nullopt };
        if (auto path = item.find("bundlePath"); path != item.end() && !path->is_null()) {
            if (!path->is_string())
                return std::nullopt;
            record.bundlePath = path->get<std::string>();
        }
        // Keys of a parsed object are unique, so emplace never meets an existing entry.
        result.emplace(key, std::move(record));
    }
    return result;
}

} // namespace tandrel
