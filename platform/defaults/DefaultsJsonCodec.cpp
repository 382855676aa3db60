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

// --- bounds ----------------------------------------------------------------------------------

std::string bytes(std::size_t count) { return std::to_string(count) + " bytes"; }

// Why the value is beyond the store's bounds, or nothing.
std::optional<std::string> boundsProblem(const DefaultsValue& value)
{
    if (const auto* text = value.as<std::string>(); text && text->size() > UserDefaults::kMaxTextBytes)
        return "text of " + bytes(text->size()) + ", more than " + bytes(UserDefaults::kMaxTextBytes);
    if (const auto* data = value.as<DefaultsData>(); data && data->size() > UserDefaults::kMaxDataBytes)
        return "data of " + bytes(data->size()) + ", more than " + bytes(UserDefaults::kMaxDataBytes);
    if (const auto* list = value.as<std::vector<std::string>>()) {
        if (list->size() > UserDefaults::kMaxListEntries)
            return "list of " + std::to_string(list->size()) + " entries, more than "
                + std::to_string(UserDefaults::kMaxListEntries);
        for (const auto& entry : *list) {
            if (entry.size() > UserDefaults::kMaxNameBytes)
                return "list entry of " + bytes(entry.size()) + ", more than " + bytes(UserDefaults::kMaxNameBytes);
        }
    }
    if (const auto* dictionary = value.as<DefaultsDictionary>()) {
        if (dictionary->size() > UserDefaults::kMaxListEntries)
            return "dictionary of " + std::to_string(dictionary->size()) + " members, more than "
                + std::to_string(UserDefaults::kMaxListEntries);
        for (const auto& [key, member] : *dictionary) {
            if (key.size() > UserDefaults::kMaxNameBytes)
                return "key of " + bytes(key.size()) + ", more than " + bytes(UserDefaults::kMaxNameBytes);
            if (auto problem = boundsProblem(member))
                return "\"" + key + "\": " + *problem;
        }
    }
    return std::nullopt;
}

// --- decoding --------------------------------------------------------------------------------

std::string describePath(const std::string& parent, const std::string& key)
{
    return parent.empty() ? "\"" + key + "\"" : parent + " / \"" + key + "\"";
}

Result<DefaultsValue> decodeValue(const Json& json, const std::string& path);

Result<DefaultsValue> decodeObject(const Json& json, const std::string& path)
{
    for (const auto& [name, member] : json.items()) {
        if (!isTag(name))
            continue;
        if (json.size() == 1 && name == kDataTag && member.is_string()) {
            if (auto bytes = decodeBase64(member.get_ref<const std::string&>()))
                return DefaultsValue(std::move(*bytes));
            return codecError(path + ": \"$data\" is not valid base64");
        }
        return codecError(path + ": object with the unknown or malformed tag \"" + name + "\"");
    }
    DefaultsDictionary dictionary;
    for (const auto& [name, member] : json.items()) {
        auto key = unescapeKey(name);
        auto value = decodeValue(member, describePath(path, key));
        if (!value)
            return value.error();
        dictionary.insert_or_assign(std::move(key), std::move(*value));
    }
    return DefaultsValue(std::move(dictionary));
}

Result<DefaultsValue> decodeValue(const Json& json, const std::string& path)
{
    switch (json.type()) {
    case Json::value_t::boolean:
        return DefaultsValue(json.get<bool>());
    case Json::value_t::number_integer:
        return DefaultsValue(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto value = json.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return codecError(path + ": integer beyond 64 bits");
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
            if (!element.is_string())
                return codecError(path + ": array holding something other than strings");
            strings.push_back(element.get<std::string>());
        }
        return DefaultsValue(std::move(strings));
    }
    case Json::value_t::object:
        return decodeObject(json, path);
    default:
        return codecError(path + ": " + json.type_name() + " is no value of the store");
    }
}

// Builds the tree as the library's own parser does, in one pass over the text, and stops at the
// first container nested deeper than UserDefaults::kMaxNestingDepth or holding more than
// UserDefaults::kMaxListEntries entries: every walk of the tree afterwards recurses, and a hostile
// file must get no further with a nesting that would overflow the stack or a list without end.
// (The library's parse callback would do the same checks but rescans an object's members each
// time one of its child objects ends: an object of N objects costs N squared.)
class BoundedTreeBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;

    BoundedTreeBuilder(Json& root, int depthAbove) : Base(root), depthAbove_(depthAbove) {}

    bool null() { return counted() && Base::null(); }
    bool boolean(bool value) { return counted() && Base::boolean(value); }
    bool number_integer(number_integer_t value) { return counted() && Base::number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return counted() && Base::number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) { return counted() && Base::number_float(value, text); }
    bool string(string_t& value) { return counted() && Base::string(value); }
    bool binary(binary_t& value) { return counted() && Base::binary(value); }
    bool start_object(std::size_t length) { return opened(false) && Base::start_object(length); }
    bool start_array(std::size_t length) { return opened(true) && Base::start_array(length); }
    bool key(string_t& name) { return entry() && Base::key(name); }
    bool end_object() { return closed() && Base::end_object(); }
    bool end_array() { return closed() && Base::end_array(); }

    // Why the parse stopped short of the text's end, or nothing.
    const std::optional<std::string>& refusal() const { return refusal_; }

private:
    struct Container {
        bool isArray;
        std::size_t entries;
    };

    bool entry()
    {
        if (++open_.back().entries <= UserDefaults::kMaxListEntries)
            return true;
        refusal_ = std::string(open_.back().isArray ? "a list" : "a record") + " of more than "
            + std::to_string(UserDefaults::kMaxListEntries) + " entries";
        return false;
    }
    // A value: an entry of the array it sits in (an object's entries are counted by their names).
    bool counted() { return open_.empty() || !open_.back().isArray || entry(); }
    bool opened(bool isArray)
    {
        if (!counted())
            return false;
        if (depthAbove_ + static_cast<int>(open_.size()) >= UserDefaults::kMaxNestingDepth) {
            refusal_ = "nested deeper than " + std::to_string(UserDefaults::kMaxNestingDepth) + " levels";
            return false;
        }
        open_.push_back({isArray, 0});
        return true;
    }
    bool closed()
    {
        open_.pop_back();
        return true;
    }

    int depthAbove_;
    std::vector<Container> open_;
    std::optional<std::string> refusal_;
};

// Parses one JSON text whose outermost container sits `depthAbove` levels inside the file.
Result<Json> parseBounded(std::string_view text, int depthAbove)
{
    try {
        Json root;
        BoundedTreeBuilder builder(root, depthAbove);
        if (!Json::sax_parse(text, &builder))
            return codecError(builder.refusal().value_or("not JSON"));
        return root;
    } catch (const Json::exception& error) {
        // The parser quotes what it read, which may be a whole megabyte-long token.
        constexpr std::size_t kMaxReasonBytes = 200;
        std::string reason = error.what();
        if (reason.size() > kMaxReasonBytes)
            reason = reason.substr(0, kMaxReasonBytes) + "...";
        return codecError(std::move(reason));
    }
}

// --- the document's members ------------------------------------------------------------------

struct RawMember {
    std::string_view name; // the JSON string, quotes included
    std::string_view value;
};

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Past the quote that closes the string whose contents start at `from`, or npos when none does.
// It jumps from quote to quote (memchr): a data member's text runs to megabytes.
std::size_t pastStringEnd(std::string_view text, std::size_t from)
{
    for (std::size_t quote = text.find('"', from); quote != std::string_view::npos; quote = text.find('"', quote + 1)) {
        std::size_t backslashes = 0;
        while (quote - backslashes > from && text[quote - backslashes - 1] == '\\')
            ++backslashes;
        if (backslashes % 2 == 0)
            return quote + 1;
    }
    return std::string_view::npos;
}

class MemberScanner {
public:
    explicit MemberScanner(std::string_view text) : text_(text) {}

    // The members of the top-level object as written. Values are not read here: a value only has
    // to keep its strings and brackets balanced, so that a bad one stays that member's problem.
    Result<std::vector<RawMember>> members()
    {
        std::vector<RawMember> found;
        skipSpace();
        if (!take('{'))
            return codecError("the document is no JSON object");
        skipSpace();
        if (!take('}')) {
            for (;;) {
                const std::size_t nameStart = position_;
                if (!take('"') || !skipStringRest())
                    return codecError("malformed member name at byte " + std::to_string(nameStart));
                const auto name = text_.substr(nameStart, position_ - nameStart);
                skipSpace();
                if (!take(':'))
                    return codecError("no \":\" after a member name at byte " + std::to_string(position_));
                skipSpace();
                const std::size_t valueStart = position_;
                if (!skipValue())
                    return codecError("the document ends inside a value");
                std::size_t valueEnd = position_;
                while (valueEnd > valueStart && isJsonSpace(text_[valueEnd - 1]))
                    --valueEnd;
                found.push_back({name, text_.substr(valueStart, valueEnd - valueStart)});
                if (take('}'))
                    break;
                take(',');
                skipSpace();
            }
        }
        skipSpace();
        if (position_ != text_.size())
            return codecError("text after the document's object at byte " + std::to_string(position_));
        return found;
    }

private:
    bool take(char c)
    {
        if (position_ < text_.size() && text_[position_] == c) {
            ++position_;
            return true;
        }
        return false;
    }
    void skipSpace()
    {
        while (position_ < text_.size() && isJsonSpace(text_[position_]))
            ++position_;
    }
    // After an opening quote: up to and past the closing one.
    bool skipStringRest()
    {
        position_ = pastStringEnd(text_, position_);
        return position_ != std::string_view::npos;
    }
    // Up to the "," or "}" that ends the value at the object's own level.
    bool skipValue()
    {
        std::size_t depth = 0;
        while (position_ < text_.size()) {
            const char c = text_[position_];
            if (c == '"') {
                ++position_;
                if (!skipStringRest())
                    return false;
                continue;
            }
            if (depth == 0 && (c == ',' || c == '}'))
                return true;
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && depth > 0)
                --depth;
            ++position_;
        }
        return false;
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

// The base64 digits of a data member written as the store writes it, {"$data": "<base64>"}, read
// without the JSON parser, which takes far longer over a long string. None when the text has any
// other form.
std::optional<std::string_view> plainDataMember(std::string_view text)
{
    auto skipSpace = [&] {
        while (!text.empty() && isJsonSpace(text.front()))
            text.remove_prefix(1);
    };
    auto take = [&](std::string_view expected) {
        skipSpace();
        if (!text.starts_with(expected))
            return false;
        text.remove_prefix(expected.size());
        return true;
    };
    if (!take("{") || !take("\"$data\"") || !take(":") || !take("\""))
        return std::nullopt;
    const auto end = text.find('"');
    if (end == std::string_view::npos)
        return std::nullopt;
    const auto digits = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (!take("}"))
        return std::nullopt;
    skipSpace();
    if (!text.empty())
        return std::nullopt;
    return digits;
}

void decodeMember(const RawMember& raw, DecodedDefaults& decoded)
{
    auto name = parseBounded(raw.name, 0);
    if (!name) {
        decoded.droppedMembers.push_back("member with an unreadable name (" + name.error().message + ")");
        return;
    }
    const auto& written = name->get_ref<const std::string&>();
    if (written.size() > UserDefaults::kMaxNameBytes) {
        // No reader can have such a key; kept aside under a shortened name, name and value.
        const std::string member = std::string(raw.name) + ": " + std::string(raw.value);
        decoded.unreadableMembers.push_back({unescapeKey(written), member,
            "a name of " + bytes(written.size()) + ", more than " + bytes(UserDefaults::kMaxNameBytes)});
        return;
    }
    auto key = unescapeKey(written);
    auto setAside = [&](std::string reason) {
        decoded.unreadableMembers.push_back({key, std::string(raw.value), std::move(reason)});
    };
    if (isTag(written))
        return setAside("a tag is no key of the store");
    // Six bytes per character ("\u0000") is the longest a string within the bound can be written.
    // Without escapes a character is a byte: such a long text needs no parse to be refused.
    if (raw.value.starts_with('"') && raw.value.size() > UserDefaults::kMaxTextBytes + 2
        && raw.value.find('\\') == std::string_view::npos)
        return setAside("text of " + bytes(raw.value.size() - 2) + ", more than " + bytes(UserDefaults::kMaxTextBytes));
    if (raw.value.starts_with('"') && raw.value.size() > 6 * UserDefaults::kMaxTextBytes + 2)
        return setAside("text of " + bytes(raw.value.size()) + " as written, more than "
                        + bytes(UserDefaults::kMaxTextBytes));
    if (auto digits = plainDataMember(raw.value)) {
        // Judged before decoding: such a value would be copied and rewritten with every change.
        const std::size_t padding = digits->ends_with("==") ? 2 : digits->ends_with('=') ? 1 : 0;
        const std::size_t size = digits->size() / 4 * 3 - std::min(padding, digits->size() / 4 * 3);
        if (size > UserDefaults::kMaxDataBytes)
            return setAside("data of " + bytes(size) + ", more than " + bytes(UserDefaults::kMaxDataBytes));
        if (auto data = decodeBase64(*digits)) {
            decoded.values.insert_or_assign(std::move(key), DefaultsValue(std::move(*data)));
            return;
        }
    }
    auto json = parseBounded(raw.value, 1);
    if (!json)
        return setAside(json.error().message);
    auto value = decodeValue(*json, describePath({}, key));
    if (!value)
        return setAside(value.error().message);
    if (auto problem = boundsProblem(*value))
        return setAside(*problem);
    decoded.values.insert_or_assign(std::move(key), std::move(*value));
}

// A "," outside strings that only spaces separate from the "}" or "]" after it, and that follows
// a value (not "[", "{", ":" or another ","): how a hand-edited file often ends a list.
// Copies the text without them into `out`, only when there are some; returns how many.
std::size_t removeTrailingCommas(std::string_view text, std::string& out)
{
    std::size_t removed = 0;
    std::size_t copiedUpTo = 0;
    char previous = '\0'; // the last character outside spaces
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // On the closing quote; an unterminated string is the scanner's to report.
            i = std::min(pastStringEnd(text, i + 1), text.size()) - 1;
            previous = '"';
            continue;
        }
        if (isJsonSpace(c))
            continue;
        if (c == ',' && previous != '\0' && previous != '[' && previous != '{' && previous != ':'
            && previous != ',') {
            std::size_t next = i + 1;
            while (next < text.size() && isJsonSpace(text[next]))
                ++next;
            if (next < text.size() && (text[next] == '}' || text[next] == ']')) {
                if (removed++ == 0)
                    out.reserve(text.size());
                out.append(text.substr(copiedUpTo, i - copiedUpTo));
                copiedUpTo = i + 1;
                continue; // `previous` stays the value before the comma
            }
        }
        previous = c;
    }
    if (removed > 0)
        out.append(text.substr(copiedUpTo));
    return removed;
}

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
    std::vector<std::string> forgiven;
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
        forgiven.push_back("a byte order mark");
    }
    std::string withoutCommas;
    if (const auto removed = removeTrailingCommas(text, withoutCommas); removed > 0) {
        text = withoutCommas;
        forgiven.push_back(removed == 1 ? "a trailing comma" : std::to_string(removed) + " trailing commas");
    }
    auto members = MemberScanner(text).members();
    if (!members)
        return members.error();
    DecodedDefaults decoded;
    decoded.forgivenSyntax = std::move(forgiven);
    for (const auto& member : *members)
        decodeMember(member, decoded);
    return decoded;
}

Status checkStorable(std::string_view key, const DefaultsValue& value)
{
    // The store's own object is the first level.
    if (1 + containerDepth(value, UserDefaults::kMaxNestingDepth) > UserDefaults::kMaxNestingDepth)
        return codecError("nested deeper than " + std::to_string(UserDefaults::kMaxNestingDepth) + " levels");
    if (key.size() > UserDefaults::kMaxNameBytes)
        return codecError("key of " + bytes(key.size()) + ", more than " + bytes(UserDefaults::kMaxNameBytes));
    if (auto problem = boundsProblem(value))
        return codecError(*problem);
    try {
        // dump() is what rejects a key or a string that is not UTF-8.
        (void)Json::object({{escapeKey(std::string(key)), encodeValue(value)}}).dump();
    } catch (const std::exception& error) {
        return codecError(error.what());
    }
    return {};
}

Result<nlohmann::json> parseStoredJSON(const DefaultsData& data)
{
    return parseBounded(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), 0);
}

} // namespace tandrel
