#include "app/LegacyDefaultsMigration.h"

#include "platform/defaults/FileUserDefaults.h"
#include "platform/defaults/UserDefaults.h"

#include <string_view>

namespace tandrel {

namespace {

constexpr std::string_view kMigratedFlag = "Tandrel.MigratedLegacyDefaults.v1";
constexpr std::string_view kLegacyDomains[] = {"com.quillmarsh.Quorvantillas", "com.quillmarsh.Vesk"};
constexpr std::string_view kLegacyPrefixes[] = {"Quorvantillas.", "Vesk.", "Nolvarine."};
constexpr std::string_view kCurrentPrefix = "Tandrel.";
constexpr std::string_view kNeverCopied = "MigratedFrom";

std::string targetKey(std::string_view key)
{
    for (auto prefix : kLegacyPrefixes) {
        if (key.starts_with(prefix))
            return std::string(kCurrentPrefix) + std::string(key.substr(prefix.size()));
    }
    return std::string(key);
}

} // namespace

void migrateLegacyDefaultsIfNeeded(UserDefaults& standard, const std::filesystem::path& directory)
{
    if (standard.boolForKey(kMigratedFlag).value_or(false))
        return;
    // Gathered first and written once: a file store rewrites its whole file with every write,
    // which would make a large legacy domain cost a write per key.
    DefaultsDictionary copied;
    for (auto domain : kLegacyDomains) {
        auto legacy = FileUserDefaults::open(domain, DefaultsAccess::readOnly, directory);
        if (!legacy) // a missing domain reads as an empty store
            continue;
        for (auto& [key, value] : (*legacy)->dictionaryRepresentation()) {
            // What the older domain could not read stays in its file, which is never changed.
            if (key.find(kNeverCopied) != std::string::npos || UserDefaults::isAsideKeyName(key))
                continue;
            auto target = targetKey(key);
            // The first domain wins; a value the store refuses is logged by setValues() and left out.
            if (!copied.contains(target) && !standard.contains(target))
                copied.emplace(std::move(target), std::move(value));
        }
    }
    copied.insert_or_assign(std::string(kMigratedFlag), true);
    standard.setValues(std::move(copied));
}

} // namespace tandrel
