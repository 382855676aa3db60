#pragma once

class QHBoxLayout;
class QWidget;

namespace tandrel {

class MotionCurve;

// A horizontal layout on `owner` without margins.
QHBoxLayout* plainRow(QWidget* owner, int spacing);
// Shows or hides a block of a card by growing or shrinking its height from the top edge with
// `curve` (at once under reduced motion); a change of mind midway takes over from where it is.
void revealBlock(QWidget* block, bool shown, const MotionCurve& curve);

} // namespace tandrel
