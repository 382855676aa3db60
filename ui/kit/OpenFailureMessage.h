#pragma once

#include <functional>
#include <string>

class QWidget;

namespace tandrel {

// What a window hands the desktop opener as its failure callback: a message over `widget`'s window
// naming what did not open (a folder's path, a tool's name), beside the opener's log line. The
// failure may come once the tool has ended, after the widget is gone: then nothing shows. A
// popover under the message closes, as Qt closes a popup for any dialog. Main thread only.
std::function<void(const std::string& target)> openFailureMessageOver(QWidget* widget);

} // namespace tandrel
