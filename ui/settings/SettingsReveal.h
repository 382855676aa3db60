#pragma once

class QWidget;

namespace tandrel {

class MotionCurve;

// Shows or hides a card block with the cards' transition: it fades in, or fades out and then
// hides. Asking again for the state it is going to changes nothing; without motion (the
// desktop's setting, or tests) the change is immediate. Main thread only.
void setRevealed(QWidget* block, bool revealed, const MotionCurve& curve);

} // namespace tandrel
