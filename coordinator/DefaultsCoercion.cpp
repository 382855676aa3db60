/*
 * Reads a settings key as a Bool, an integer, a number or text, and moves aside a value that
 * cannot be read that way. Each of the four readers hands a conversion lambda to readOrSetAside,
 * which fetches the value and tries it. When the lambda gives nothing, setAsideUnreadable copies
 * the value, removes the key and logs, so a failed read changes the store. logClamped just logs,
 * for callers that do their own range check.
 */
#include "coordinator/DefaultsCoercion.h"

#include "core/AsciiCase.h"
#include "core/DiagnosticLogger.h"

#include <array>
#include <charconv>
#include <cmath>

namespace tandrel::defaults_coercion {
namespace {

// The doubles that convert to an int64 without overflow: [-2^63, 2^63).
constexpr double kIntegerLimit = 9223372036854775808.0;

// Names the kind for the log line without showing the value. Whatever has no branch of its own
// counts as "a number", so a new storage type needs a branch here.
std::string kindName(const DefaultsValue& value)
{
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>)
                return "text";
            else if constexpr (std::is_same_v<T, std::vector<std::string>>)
                return "a list";
            else if constexpr (std::is_same_v<T, DefaultsData>)
                return "data";
            else if constexpr (std::is_same_v<T, DefaultsDictionary>)
                return "a dictionary";
            else if constexpr (std::is_same_v<T, bool>)
                return "a Bool";
            else
                return "a number";
        },
        value.storage());
}

// The value when `read` gives one; otherwise the value is set aside and reads as absent.
template <class T, class Read>
std::optional<T> readOrSetAside(UserDefaults& defaults, std::string_view key, std::string_view wanted, Read read)
{
    auto value = defaults.objectForKey(key);
    if (!value)
        return std::nullopt;
    // An empty result from `read` means unreadable. A false or a 0 is a result like any other and
    // is returned.
    if (auto result = read(*value))
        return result;
    setAsideUnreadable(defaults, key, kindName(*value) + " where " + std::string(wanted) + " is expected");
    return std::nullopt;
}

// The shortest text that reads back as the same double, in the C form.
std::string shortestText(double value)
{
    // The longest shortest form of a double takes 24 characters, as in -2.2250738585072014e-308,
    // so 32 suffice and the error code of to_chars need not be looked at.
    std::array<char, 32> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return std::string(buffer.data(), end);
}

} // namespace

void setAsideUnreadable(UserDefaults& defaults, std::string_view key, const std::string& reason)
{
    // The value is fetched again here, so the function also works for callers that have not read
    // it. With no value under the key, nothing is copied or logged.
    auto value = defaults.objectForKey(key);
    if (!value)
        return;
    const std::string asideKey = UserDefaults::asideKeyName(key);
    // The copy is made before the key is removed, so the value is under at least one of the two
    // names throughout.
    defaults.keepAside(key, std::move(*value));
    defaults.remove(key);
    DiagnosticLogger::shared().log(LogCategory::sync,
        "Réglage illisible sous « " + std::string(key) + " » (" + reason + ") : copie gardée sous « " + asideKey
            + " », valeur par défaut",
        true);
}

void logClamped(std::string_view key, double stored, double applied)
{
    DiagnosticLogger::shared().log(LogCategory::sync,
        "Réglage hors limites sous « " + std::string(key) + " » (" + shortestText(stored) + ") : ramené à "
            + shortestText(applied));
}

std::optional<bool> boolValue(UserDefaults& defaults, std::string_view key)
{
    return readOrSetAside<bool>(defaults, key, "a Bool", [](const DefaultsValue& value) -> std::optional<bool> {
        if (const auto* flag = value.as<bool>())
            return *flag;
        // Non-zero is true whatever the sign or size: -1 and 2 are true, as is 0.5 in the branch
        // below.
        if (const auto* integer = value.as<std::int64_t>())
            return *integer != 0;
        if (const auto* number = value.as<double>())
            return *number != 0.0;
        if (const auto* text = value.as<std::string>()) {
            // Just the letter case is evened out. "YES" is true, but " yes" with a space or "on"
            // matches nothing and is set aside.
            const auto lowered = asciiLowercased(*text);
            if (lowered == "true" || lowered == "yes" || lowered == "1")
                return true;
            if (lowered == "false" || lowered == "no" || lowered == "0")
                return false;
        }
        return std::nullopt;
    });
}

std::optional<std::int64_t> integerValue(UserDefaults& defaults, std::string_view key)
{
    return readOrSetAside<std::int64_t>(
        defaults, key, "an integer", [](const DefaultsValue& value) -> std::optional<std::int64_t> {
            if (const auto* integer = value.as<std::int64_t>())
                return *integer;
            // The limit has to be checked before the cast, which is undefined for a double that
            // does not fit. NaN and the infinities fail the comparison as well. The cast cuts
            // towards zero: 2.9 gives 2 and -2.9 gives -2, while 1e19 is set aside.
            if (const auto* number = value.as<double>(); number && std::fabs(*number) < kIntegerLimit)
                return static_cast<std::int64_t>(*number);
            return std::nullopt;
        });
}

std::optional<double> doubleValue(UserDefaults& defaults, std::string_view key)
{
    return readOrSetAside<double>(defaults, key, "a number", [](const DefaultsValue& value) -> std::optional<double> {
        if (const auto* number = value.as<double>())
            return *number;
        // Integers beyond 2^53 may be rounded, as a double cannot hold all of them:
        // 9007199254740993 becomes 9007199254740992.
        if (const auto* integer = value.as<std::int64_t>())
            return static_cast<double>(*integer);
        return std::nullopt;
    });
}

std::optional<std::string> stringValue(UserDefaults& defaults, std::string_view key)
{
    return readOrSetAside<std::string>(
        defaults, key, "text", [](const DefaultsValue& value) -> std::optional<std::string> {
            // Numbers are not turned into text, so a stored 5 is set aside here.
            if (const auto* text = value.as<std::string>())
                return *text;
            return std::nullopt;
        });
}

} // namespace tandrel::defaults_coercion
