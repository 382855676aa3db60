#include "platform/defaults/UserDefaults.h"

#include "core/DiagnosticLogger.h"
#include "platform/defaults/DefaultsJsonCodec.h"

#include <cstdio>

namespace tandrel {

namespace {

constexpr std::size_t kHashDigits = 16;
// The longest suffix a copy's name takes: ".unreadable-3".
constexpr std::size_t kLongestAsideSuffix = UserDefaults::kUnreadableSuffix.size() + 2;

std::string asideSuffix(int copy)
{
    std::string suffix(UserDefaults::kUnreadableSuffix);
    if (copy > 1)
        suffix += "-" + std::to_string(copy);
    return suffix;
}

// FNV-1a, 64 bits: the same name on every machine and every run.
std::string nameHash(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char digits[kHashDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

} // namespace

std::string UserDefaults::asideKeyName(std::string_view key, int copy)
{
    if (key.size() + kLongestAsideSuffix <= kMaxNameBytes)
        return std::string(key) + asideSuffix(copy);
    std::size_t stem = kMaxNameBytes - kLongestAsideSuffix - 1 - kHashDigits;
    // Cut between characters, so that the name stays UTF-8.
    while (stem > 0 && (static_cast<unsigned char>(key[stem]) & 0xC0) == 0x80)
        --stem;
    return std::string(key.substr(0, stem)) + "#" + nameHash(key) + asideSuffix(copy);
}

bool UserDefaults::isAsideKeyName(std::string_view name)
{
    for (int copy = 1; copy <= kAsideCopiesKept; ++copy) {
        if (name.ends_with(asideSuffix(copy)))
            return true;
    }
    return false;
}

void UserDefaults::keepAside(std::string_view key, DefaultsValue value)
{
    auto changes = asideChanges([this](const std::string& name) { return objectForKey(name); }, key, std::move(value));
    if (!changes.empty())
        setValues(std::move(changes));
}

bool UserDefaults::acceptsValue(std::string_view key, const DefaultsValue& value)
{
    auto status = checkStorable(key, value);
    if (!status)
        DiagnosticLogger::shared().log(LogCategory::sync,
                                       "Valeur refusée pour la clé " + std::string(key) + " : " + status.error().message,
                                       true);
    return status.ok();
}

void UserDefaults::setValues(DefaultsDictionary changes)
{
    for (auto& [key, value] : changes)
        set(key, std::move(value));
}

} // namespace tandrel
