#pragma once

#include <QRect>

class QWidget;

namespace tandrel {

class MotionAnimation;
class MotionCurve;

// How a block of a card comes and goes.
enum class RevealTransition {
    opacity,            // fades in place
    opacityMoveFromTop, // fades while sliding down out of its top edge, clipped to its bounds
    opacityScale,       // fades while growing from 0.94 of its size about its centre
};

// Shows or hides a block with `curve`. The space the block takes in its layout grows or shrinks
// with the motion while its contents stay laid out at their full size, moved by the transition
// and clipped to that space; the scaling transition and a block without a layout of its own keep
// their place. The block stays live while it moves: what changes in it shows. The first call sets
// the state without motion; asking again for the state it is going to changes nothing; a change
// of mind midway takes over from where the block is. Without motion (the desktop's setting,
// tests) or with the window off screen the change is immediate. Returns the motion that runs, if
// one does; it belongs to the block. Main thread only.
MotionAnimation* revealBlock(QWidget* block, bool shown, const MotionCurve& curve, RevealTransition transition);

// How far a block is shown: 1 at rest and shown, 0 hidden, between (or a spring's overshoot just
// past 1) while it moves.
double revealProgress(const QWidget* block);

// Where a block that paints a surface of its own paints it: its full-size frame, moved by the
// transition, while it grows or shrinks in; its rectangle at rest.
QRect revealedFrame(const QWidget* block);

} // namespace tandrel
