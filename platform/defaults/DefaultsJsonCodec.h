#pragma once

#include "core/Result.h"
#include "platform/defaults/DefaultsValue.h"

#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// The JSON form of a defaults store (see docs/user-defaults.md). Data values are written as
// {"$data": "<base64>"}; dictionary keys that begin with "$" get one more "$", so a member
// name with a single leading "$" is always a tag and never a user's key.
struct DecodedDefaults {
    DefaultsDictionary values;
    // One line per member that was left out because it holds no value of the store
    // (null, an array of numbers, an unknown tag, bad base64, an integer beyond 64 bits...).
    std::vector<std::string> droppedMembers;
};

// The document's text, pretty-printed, or an error when a value cannot be written.
Result<std::string> encodeDefaultsDocument(const DefaultsDictionary& values);
// Fails when the text is not JSON, not an object, or nested deeper than
// UserDefaults::kMaxNestingDepth; a member that is merely of no known kind is dropped.
Result<DecodedDefaults> decodeDefaultsDocument(std::string_view text);
// Whether a key and its value can be written and read back as they are.
Status checkStorable(std::string_view key, const DefaultsValue& value);

} // namespace tandrel
