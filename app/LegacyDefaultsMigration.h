#pragma once

#include <filesystem>

namespace tandrel {

class UserDefaults;

// Copies, once per user, the settings written under the program's earlier names into the
// current "Tandrel." keys of `standard`. The older domains are the sibling files of the settings
// directory, opened read-only: they are never changed, and a damaged one is left where it is.
// A key already present in `standard` is never overwritten. Main thread, before any component
// reads its settings.
void migrateLegacyDefaultsIfNeeded(UserDefaults& standard, const std::filesystem::path& directory);

} // namespace tandrel
