#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace tandrel {

// The windows' texts were written for another desktop: they name the Mac, macOS and its settings,
// and draw the modifier keys as ⌘ ⌥ ⌃ ⇧. Shown here they say what is true on this computer
// ("This Computer", "All Computer Audio", "Desktop Settings…", Super, Alt, Ctrl, Shift); the table
// is in docs/desktop-words.md. Only what is displayed goes through this: stored values, the
// speaker cache's names, the status file, reports and log lines keep their words.
std::string desktopWords(std::string_view text);

// `text` as the kit's widgets display it (UTF-8 in).
QString shownText(std::string_view text);
QString shownText(const QString& text);

} // namespace tandrel
