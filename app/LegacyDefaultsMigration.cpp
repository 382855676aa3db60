#include "app/LegacyDefaultsMigration.h"

#include "platform/defaults/FileUserDefaults.h"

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
    for (auto domain : kLegacyDomains) {
        auto legacy = FileUserDefaults::open(domain, DefaultsAccess::readOnly, directory);
        if (!legacy) // a missing domain reads as an empty store
            continue;
        for (const auto& [key, value] : (*legacy)->dictionaryRepresentation()) {
            if (key.find(kNeverCopied) != std::string::npos)
                continue;
            auto target = targetKey(key);
            // A value the store refuses is logged by set() and left out.
            if (!standard.contains(target))
                standard.set(target, value);
        }
    }
    standard.set(kMigratedFlag, true);
}

} // namespace tandrel
