#include "platform/defaults/DefaultsJsonCodec.h"

#include "platform/defaults/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>

namespace tandrel {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kDataTag = "$data";
constexpr char kTagPrefix = '$';

Error codecError(std::string message) { return Error{"UserDefaults", -1, std::move(message)}; }

// --- base64, RFC 4648 standard alphabet with padding -------------------------------------------

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encodeBase64(const DefaultsData& bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (count > 1)
            group |= std::uint32_t{bytes[i + 1]} << 8;
        if (count > 2)
            group |= bytes[i + 2];
        text += kBase64Alphabet[(group >> 18) & 0x3F];
        text += kBase64Alphabet[(group >> 12) & 0x3F];
        text += count > 1 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
        text += count > 2 ? kBase64Alphabet[group & 0x3F] : '=';
    }
    return text;
}

int base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::optional<DefaultsData> decodeBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    DefaultsData bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            int digit = 0;
            if (c == '=' && last && j >= 2) {
                ++padding;
            } else {
                // A digit after padding ("A=A=") is as malformed as any stray character.
                digit = padding == 0 ? base64Digit(c) : -1;
                if (digit < 0)
                    return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(digit);
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2)
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1)
            bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return bytes;
}

// --- member names ----------------------------------------------------------------------------

std::string escapeKey(const std::string& key) { return key.starts_with(kTagPrefix) ? kTagPrefix + key : key; }

bool isTag(const std::string& name) { return name.starts_with(kTagPrefix) && !name.starts_with("$$"); }

std::string unescapeKey(const std::string& name) { return name.starts_with("$$") ? name.substr(1) : name; }

// --- encoding --------------------------------------------------------------------------------

// Containers that the value adds to the file's nesting, or more than `limit` once it is
// certain to exceed it (the walk stops there).
int containerDepth(const DefaultsValue& value, int limit)
{
    if (value.as<std::vector<std::string>>() || value.as<DefaultsData>())
        return 1;
    const auto* dictionary = value.as<DefaultsDictionary>();
    if (!dictionary)
        return 0;
    if (limit <= 0)
        return 1;
    int deepest = 0;
    for (const auto& [key, member] : *dictionary) {
        deepest = std::max(deepest, containerDepth(member, limit - 1));
        if (deepest >= limit)
            break;
    }
    return 1 + deepest;
}

Json encodeValue(const DefaultsValue& value);

Json encodeDictionary(const DefaultsDictionary& dictionary)
{
    Json object = Json::object();
    for (const auto& [key, member] : dictionary)
        object[escapeKey(key)] = encodeValue(member);
    return object;
}

Json encodeValue(const DefaultsValue& value)
{
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) {
                // JSON has no NaN or infinity; the library would write null and lose the kind.
                if (!std::isfinite(v))
                    throw std::invalid_argument("a double that is not finite cannot be stored");
                return Json(v);
            } else if constexpr (std::is_same_v<T, DefaultsData>) {
                return Json::object({{std::string(kDataTag), encodeBase64(v)}});
            } else if constexpr (std::is_same_v<T, DefaultsDictionary>) {
                return encodeDictionary(v);
            } else {
                return Json(v);
            }
        },
        value.storage());
}

// --- decoding --------------------------------------------------------------------------------

std::string describePath(const std::string& parent, const std::string& key)
{
    return parent.empty() ? "\"" + key + "\"" : parent + " / \"" + key + "\"";
}

std::optional<DefaultsValue> decodeValue(const Json& json, const std::string& path, std::vector<std::string>& dropped);

std::optional<DefaultsValue> decodeObject(const Json& json, const std::string& path, std::vector<std::string>& dropped)
{
    for (const auto& [name, member] : json.items()) {
        if (!isTag(name))
            continue;
        if (json.size() == 1 && name == kDataTag && member.is_string()) {
            if (auto bytes = decodeBase64(member.get_ref<const std::string&>()))
                return DefaultsValue(std::move(*bytes));
            dropped.push_back(path + ": \"$data\" is not valid base64");
            return std::nullopt;
        }
        dropped.push_back(path + ": object with the unknown or malformed tag \"" + name + "\"");
        return std::nullopt;
    }
    DefaultsDictionary dictionary;
    for (const auto& [name, member] : json.items()) {
        auto key = unescapeKey(name);
        auto memberPath = describePath(path, key);
        if (auto value = decodeValue(member, memberPath, dropped))
            dictionary.insert_or_assign(std::move(key), std::move(*value));
    }
    return DefaultsValue(std::move(dictionary));
}

std::optional<DefaultsValue> decodeValue(const Json& json, const std::string& path, std::vector<std::string>& dropped)
{
    switch (json.type()) {
    case Json::value_t::boolean:
        return DefaultsValue(json.get<bool>());
    case Json::value_t::number_integer:
        return DefaultsValue(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto value = json.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            dropped.push_back(path + ": integer beyond 64 bits");
            return std::nullopt;
        }
        return DefaultsValue(static_cast<std::int64_t>(value));
    }
    case Json::value_t::number_float: // the parser refuses a number beyond a double's range
        return DefaultsValue(json.get<double>());
    case Json::value_t::string:
        return DefaultsValue(json.get<std::string>());
    case Json::value_t::array: {
        std::vector<std::string> strings;
        strings.reserve(json.size());
        for (const auto& element : json) {
            if (!element.is_string()) {
                dropped.push_back(path + ": array holding something other than strings");
                return std::nullopt;
            }
            strings.push_back(element.get<std::string>());
        }
        return DefaultsValue(std::move(strings));
    }
    case Json::value_t::object:
        return decodeObject(json, path, dropped);
    default:
        dropped.push_back(path + ": " + json.type_name() + " is no value of the store");
        return std::nullopt;
    }
}

struct TooDeep {};

} // namespace

Result<std::string> encodeDefaultsDocument(const DefaultsDictionary& values)
{
    try {
        return encodeDictionary(values).dump(2) + "\n";
    } catch (const std::exception& error) {
        return codecError(error.what());
    }
}

Result<DecodedDefaults> decodeDefaultsDocument(std::string_view text)
{
    Json document;
    try {
        // The parser itself keeps its own stack, but every walk of the tree afterwards recurses:
        // a hostile file must not get that far with a nesting that would overflow the stack.
        document = Json::parse(text, [](int depth, Json::parse_event_t event, Json&) {
            if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
                && depth >= UserDefaults::kMaxNestingDepth)
                throw TooDeep{};
            return true;
        });
    } catch (const TooDeep&) {
        return codecError("nested deeper than " + std::to_string(UserDefaults::kMaxNestingDepth) + " levels");
    } catch (const Json::exception& error) {
        return codecError(error.what());
    }
    if (!document.is_object())
        return codecError(std::string("the document is ") + document.type_name() + ", not an object");

    DecodedDefaults decoded;
    for (const auto& [name, member] : document.items()) {
        auto key = unescapeKey(name);
        if (isTag(name)) {
            decoded.droppedMembers.push_back("\"" + name + "\": a tag is no key of the store");
            continue;
        }
        if (auto value = decodeValue(member, describePath({}, key), decoded.droppedMembers))
            decoded.values.insert_or_assign(std::move(key), std::move(*value));
    }
    return decoded;
}

Status checkStorable(std::string_view key, const DefaultsValue& value)
{
    // The store's own object is the first level.
    if (1 + containerDepth(value, UserDefaults::kMaxNestingDepth) > UserDefaults::kMaxNestingDepth)
        return codecError("nested deeper than " + std::to_string(UserDefaults::kMaxNestingDepth) + " levels");
    try {
        // dump() is what rejects a key or a string that is not UTF-8.
        (void)Json::object({{escapeKey(std::string(key)), encodeValue(value)}}).dump();
    } catch (const std::exception& error) {
        return codecError(error.what());
    }
    return {};
}

} // namespace tandrel
