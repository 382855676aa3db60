#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace tandrel {

// Comparisons of user-visible names (speaker names, models, host names) that ignore letter case
// the way the user's locale does: ICU collation at secondary strength in the default locale, so
// "MacBook" equals "macbook", accents still count ("Lea" differs from "Léa") and canonically
// equivalent spellings (precomposed or combining accent) are equal. In a Turkish locale "I" pairs
// with "ı", not with "i". The C/POSIX locale compares like its language's ordinary locale.
// Texts are UTF-8; invalid sequences compare as U+FFFD. Any thread.

bool caseInsensitiveEquals(std::string_view a, std::string_view b);

// Whether `fragment` occurs in `text`, ignoring case as above. An empty `fragment` is found nowhere.
bool caseInsensitiveContains(std::string_view text, std::string_view fragment);

// Order for sorting names ignoring case; equivalent exactly when caseInsensitiveEquals.
std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

} // namespace tandrel
