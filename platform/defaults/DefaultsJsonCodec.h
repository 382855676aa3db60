#pragma once

#include "core/Result.h"
#include "platform/defaults/DefaultsValue.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// The JSON form of a defaults store (see docs/user-defaults.md). Data values are written as
// {"$data": "<base64>"}; dictionary keys that begin with "$" get one more "$", so a member
// name with a single leading "$" is always a tag and never a user's key.
struct UnreadableMember {
    std::string key;
    std::string text; // the member's value exactly as the file holds it
    std::string reason;
};

struct DecodedDefaults {
    DefaultsDictionary values;
    // Members whose value holds anything the store cannot take (null, an array of numbers, an
    // unknown tag, bad base64, a number beyond a double or an integer beyond 64 bits, text or a
    // list beyond the store's bounds, nesting deeper than UserDefaults::kMaxNestingDepth...).
    std::vector<UnreadableMember> unreadableMembers;
    // One line per member left out because its very name cannot be read. (A name beyond the
    // bound is an unreadable member: its copy holds the whole member, name included.)
    std::vector<std::string> droppedMembers;
    // What was read as the writer meant rather than as JSON has it ("a byte order mark",
    // "2 trailing commas"); empty for a strict JSON text.
    std::vector<std::string> forgivenSyntax;
};

// The document's text, pretty-printed, or an error when a value cannot be written.
Result<std::string> encodeDefaultsDocument(const DefaultsDictionary& values);
// Fails only when the text is no JSON object at all; each member is read on its own, so that one
// bad value costs that member alone. A UTF-8 byte order mark and trailing commas (before a "}"
// or "]", outside strings) are read as if they were not there.
Result<DecodedDefaults> decodeDefaultsDocument(std::string_view text);
// Whether a key and its value can be written and read back as they are, within the store's bounds.
Status checkStorable(std::string_view key, const DefaultsValue& value);
// A JSON document that a component keeps as one data value, parsed in time linear in its size.
// Nesting deeper than UserDefaults::kMaxNestingDepth, or a list or record of more than
// UserDefaults::kMaxListEntries entries, is refused as the parse meets it, before any tree is walked.
Result<nlohmann::json> parseStoredJSON(const DefaultsData& data);

} // namespace tandrel
