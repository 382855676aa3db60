#pragma once

#include "ui/kit/FrameClock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace tandrel {

// The windows' frame clock: one precise 8 ms timer that runs only while a client is started.
// Each tick's timestamp is the previous tick (or the start), its target the time now, so a late
// tick reads as a long frame. Main thread only.
class QtFrameClock final : public FrameClock {
public:
    QtFrameClock();

    // A screen exists to show frames on.
    bool hasDisplay() const override;

protected:
    void runningChanged(bool running) override;

private:
    double now() const;

    QElapsedTimer elapsed_;
    QTimer timer_;
    double lastTick_ = 0;
};

// The clock every kit control animates with: the application's QtFrameClock, or the one a test
// has put in its place.
FrameClock& kitFrameClock();
// Null puts the application's clock back. The clock must outlive the controls made with it.
void setKitFrameClockForTesting(FrameClock* clock);

} // namespace tandrel
