#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// What is remembered of a selected application, so that it can be named and shown while it is
// not running. JSON: {"bundleID": ..., "displayName": ..., "bundlePath": ...}, the path left out
// when unknown.
struct PersistedAppMetadata {
    std::string bundleID;
    std::string displayName;
    std::optional<std::string> bundlePath;

    bool operator==(const PersistedAppMetadata&) const = default;
};

using SavedAppMetadata = std::map<std::string, PersistedAppMetadata>;

// The JSON object of bundle identifier to record, as kept in the user defaults.
std::string encodeSavedAppMetadata(const SavedAppMetadata& metadata);
// None when the text is not such an object, or when any record lacks a string "bundleID" or
// "displayName" (a missing or null "bundlePath" is fine, other keys are ignored).
std::optional<SavedAppMetadata> decodeSavedAppMetadata(std::string_view json);

} // namespace tandrel
