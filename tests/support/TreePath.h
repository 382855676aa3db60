#pragma once

#include <string>
#include <string_view>

namespace tandrel::test {

// A file of the tree (a program of the build, a script, a golden folder) from its path relative to
// the source root, as tandrel_tree_paths defines it. The root itself is compiled into one small
// object only, so that every other object is the same from any clone and the compiler cache hits.
std::string treePath(std::string_view relative);

} // namespace tandrel::test
