/*
 * Keeps JSON objects as data values in the settings store and carries texts that are not UTF-8
 * through unchanged. Writing passes every key and string through storedText before the dump;
 * reading parses the value, checks its shape and passes the same texts through readText, so the
 * two conversions must stay inverses. An absent key reads as an empty optional and an unusable
 * value as an Error, and load in the header then has the value set aside before a later write can
 * replace it.
 */
#include "coordinator/StoredJSONMap.h"

#include "core/DiagnosticLogger.h"
#include "platform/defaults/DefaultsJsonCodec.h"

#include <charconv>

namespace tandrel::stored_json_map {
namespace {

// JSON holds UTF-8 only, and ids come from the network as bytes. A text that is not UTF-8, or
// that begins with the marker itself, is written as the marker and its bytes in hex, so that
// it reads back byte for byte and the same speaker is found again.
constexpr char kBytesMarker = '\x01';

// Relies on the library's strict dump, which throws a type_error on a malformed sequence.
bool isUTF8(const std::string& text)
{
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

// The two bytes 41 FF, for example, are stored as the marker followed by "41ff".
std::string storedText(const std::string& text)
{
    if (!text.starts_with(kBytesMarker) && isUTF8(text))
        return text;
    constexpr char kDigits[] = "0123456789abcdef";
    std::string stored(1, kBytesMarker);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        stored += kDigits[byte >> 4];
        stored += kDigits[byte & 0x0F];
    }
    return stored;
}

std::string readText(const std::string& stored)
{
    // A converted text has one marker and two digits per byte, so its length is odd; an even one
    // was not made by storedText.
    if (!stored.starts_with(kBytesMarker) || stored.size() % 2 == 0)
        return stored;
    std::string text;
    for (std::size_t i = 1; i < stored.size(); i += 2) {
        unsigned byte = 0;
        const auto [end, error] = std::from_chars(stored.data() + i, stored.data() + i + 2, byte, 16);
        // from_chars stops at the first character that is no hex digit without an error if one
        // digit was read, as in "4g", so the end is checked too.
        if (error != std::errc() || end != stored.data() + i + 2)
            return stored; // not one of ours
        text += static_cast<char>(byte);
    }
    return text;
}

// Every key and string of the tree through `convert`.
template <class Convert>
nlohmann::json convertTexts(const nlohmann::json& json, const Convert& convert)
{
    if (json.is_string())
        return convert(json.get_ref<const std::string&>());
    if (json.is_array()) {
        auto array = nlohmann::json::array();
        for (const auto& element : json)
            array.push_back(convertTexts(element, convert));
        return array;
    }
    if (json.is_object()) {
        auto object = nlohmann::json::object();
        for (const auto& [key, member] : json.items())
            object[convert(key)] = convertTexts(member, convert);
        return object;
    }
    // Numbers, booleans and null hold no text and pass through as they are.
    return json;
}

} // namespace

Result<std::optional<nlohmann::json>> readObject(const UserDefaults& defaults, std::string_view key)
{
    auto value = defaults.objectForKey(key);
    if (!value)
        return std::optional<nlohmann::json>();
    const auto* data = value->as<DefaultsData>();
    if (!data)
        return Error{"StoredJSONMap", 0, "not a data value"};
    auto parsed = parseStoredJSON(*data);
    if (!parsed)
        return Error{"StoredJSONMap", 0, parsed.error().message};
    const nlohmann::json json = std::move(parsed).value();
    if (!json.is_object())
        return Error{"StoredJSONMap", 0, "not a JSON object"};
    // Measured on the stored form, where a converted id of n bytes takes 2n + 1. One overlong id
    // makes the whole object unreadable.
    for (const auto& [id, entry] : json.items()) {
        if (id.size() > UserDefaults::kMaxNameBytes)
            return Error{"StoredJSONMap", 0, "an id longer than " + std::to_string(UserDefaults::kMaxNameBytes) + " bytes"};
    }
    return std::optional<nlohmann::json>(convertTexts(json, readText));
}

void setAsideUnreadable(UserDefaults& defaults, std::string_view key, const std::string& reason)
{
    auto value = defaults.objectForKey(key);
    if (!value)
        return;
    const std::string asideKey = UserDefaults::asideKeyName(key);
    defaults.keepAside(key, *value);
    DiagnosticLogger::shared().log(LogCategory::sync,
        "Réglages illisibles sous « " + std::string(key) + " » (" + reason + ") : copie gardée sous « " + asideKey
            + " », la liste repart vide.",
        true);
}

void writeObject(UserDefaults& defaults, std::string_view key, const nlohmann::json& object)
{
    // Converted first, because dump would throw on a text that is not UTF-8.
    const std::string text = convertTexts(object, storedText).dump();
    defaults.set(key, DefaultsData(text.begin(), text.end()));
}

} // namespace tandrel::stored_json_map
