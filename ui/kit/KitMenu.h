#pragma once

#include <QString>

class QAction;
class QMenu;
class QWidget;

namespace tandrel {

// A text as a menu or an action shows it: in this desktop's words (`shownText`), every "&" doubled, so that none becomes a mnemonic
// ("Swap Left & Right" stays whole, and so does a speaker named "A & B").
QString menuText(const QString& text);
// Adds a section header to `menu`. The style draws a header as plain text, with no mnemonics, so
// it gets the shown text as it is ("This Computer & Wired", not "&&").
QAction* addMenuSection(QMenu* menu, const QString& text);

// A menu opened from `parent`'s window that wears that window's palette (its scheme), rather than
// the application's. Main thread only.
QMenu* makeKitMenu(QWidget* parent);

} // namespace tandrel
