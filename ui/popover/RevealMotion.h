#pragma once

#include "ui/kit/Motion.h"

#include <optional>

class QWidget;

namespace tandrel {

// Shows or hides a section of a card by growing or shrinking its height along `curve`, so the
// card's height follows with the same motion; at once without a curve, under reduce motion or
// with motion off. Asking again for the state it is heading to changes nothing. Main thread only.
void revealVertically(QWidget* widget, bool shown, const std::optional<MotionCurve>& curve);

} // namespace tandrel
