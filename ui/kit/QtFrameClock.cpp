/*
 * Produces frame ticks from a precise Qt timer and hands out the clock the kit shares. While it
 * runs, each timeout gives the clients the previous and the current tick time, in seconds since
 * the clock was built.
 */
#include "ui/kit/QtFrameClock.h"

#include <QGuiApplication>
#include <QScreen>

namespace tandrel {

namespace {
constexpr int kFrameIntervalMs = 8;
FrameClock* clockForTesting = nullptr;
} // namespace

QtFrameClock::QtFrameClock()
{
    elapsed_.start();
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kFrameIntervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        const double previous = lastTick_;
        lastTick_ = now();
        tickClients({ previous, lastTick_ });
    });
}

bool QtFrameClock::hasDisplay() const { return QGuiApplication::primaryScreen() != nullptr; }

void QtFrameClock::runningChanged(bool running)
{
    if (running) {
        // Starts the first interval here; otherwise the first tick after a pause would span the
        // whole pause.
        lastTick_ = now();
        timer_.start();
    } else {
        timer_.stop();
    }
}

double QtFrameClock::now() const { return double(elapsed_.nsecsElapsed()) / 1e9; }

FrameClock& kitFrameClock()
{
    // Looked up on each call, so setting null brings the shared clock back. The test clock is not
    // deleted here.
    if (clockForTesting)
        return *clockForTesting;
    static QtFrameClock* clock = new QtFrameClock; // lives as long as the program
    return *clock;
}

void setKitFrameClockForTesting(FrameClock* clock) { clockForTesting = clock; }

} // namespace tandrel
