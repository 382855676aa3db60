/*
 * Joins the compiled-in source root and a relative path, adding the slash.
 */
#include "tests/support/TreePath.h"

namespace tandrel::test {

std::string treePath(std::string_view relative)
{
    std::string path = TANDREL_SOURCE_ROOT;
    path += '/';
    path += relative;
    return path;
}

} // namespace tandrel::test
