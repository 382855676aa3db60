#pragma once

#include "ui/kit/Motion.h"

#include <optional>

class QWidget;

namespace tandrel {

// Shows or hides a section of a card by growing or shrinking its height along `curve` while it
// fades, so the card's height follows with the same motion; at once without a curve, under reduce
// motion or with motion off. Asking again for the state it is heading to changes nothing, and a
// change of mind midway goes back from where the section is. Main thread only.
void revealVertically(QWidget* widget, bool shown, const std::optional<MotionCurve>& curve);

// The same in place: the widget keeps its room in the layout and only fades in or out.
void fadeVisibility(QWidget* widget, bool shown, const std::optional<MotionCurve>& curve);

// How opaque a widget shown or hidden by these is drawn now: 0 hidden, 1 shown at rest.
double shownOpacity(const QWidget* widget);

} // namespace tandrel
