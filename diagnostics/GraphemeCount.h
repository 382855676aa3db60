#pragma once

#include <cstddef>
#include <string_view>

namespace tandrel {

// Characters as a reader counts them: extended grapheme clusters of the UTF-8 text, so a family
// emoji or a letter with combining accents is one. Bad UTF-8 counts one per U+FFFD. Any thread.
std::size_t graphemeCount(std::string_view utf8);

} // namespace tandrel
