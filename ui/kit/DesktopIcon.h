#pragma once

#include <QIcon>

#include <optional>
#include <string>

namespace tandrel {

// An application's desktop icon: a theme name, or an image file when the name is an absolute
// path. Null when there is no name or the file cannot be read. Main thread only.
QIcon desktopIcon(const std::optional<std::string>& name);

} // namespace tandrel
