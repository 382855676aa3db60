#pragma once

#include <memory>
#include <vector>

namespace tandrel {

// One frame of a frame clock, in monotonic seconds: the previous frame's time and this one's.
// targetTimestamp - timestamp is the frame's duration; a late frame reads as a long one.
struct FrameTime {
    double timestamp = 0;
    double targetTimestamp = 0;
};

// What a frame clock ticks: the animations that move once per displayed frame.
class FrameClockClient {
public:
    virtual void frameClockTick(const FrameTime& frame) = 0;

protected:
    ~FrameClockClient() = default;
};

// Ticks its clients once per displayed frame while at least one is started. The clock holds its
// clients weakly: a client that is gone is dropped, a started one does not stay alive for it.
// Main thread only.
class FrameClock {
public:
    virtual ~FrameClock() = default;

    // False when there is no screen to show frames on; animations then jump to their end.
    virtual bool hasDisplay() const = 0;

    // Starting a started client or stopping a stopped one changes nothing.
    void start(const std::weak_ptr<FrameClockClient>& client);
    void stop(const FrameClockClient* client);
    bool isStarted(const FrameClockClient* client) const;
    // Whether any client that still exists is started.
    bool isRunning() const;

protected:
    // Ticks every client started before the call (and still started when its turn comes).
    void tickClients(const FrameTime& frame);
    // Called when the first client starts and when the last one stops.
    virtual void runningChanged(bool running) = 0;

private:
    void dropExpired();

    std::vector<std::weak_ptr<FrameClockClient>> clients_;
    bool running_ = false;
};

// The tests' clock: ticks only when told. Main thread only.
class ManualFrameClock final : public FrameClock {
public:
    bool hasDisplay() const override { return hasDisplay_; }
    void setHasDisplay(bool hasDisplay) { hasDisplay_ = hasDisplay; }

    void tick(double timestamp, double targetTimestamp) { tickClients({ timestamp, targetTimestamp }); }

protected:
    void runningChanged(bool) override {}

private:
    bool hasDisplay_ = true;
};

} // namespace tandrel
