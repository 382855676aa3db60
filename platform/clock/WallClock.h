#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace tandrel {

using WallTime = std::chrono::system_clock::time_point;

// The time of day, injectable: components that stamp records or compare against the wall
// clock take a WallClock so that tests can set and advance it by hand. The wall clock may jump
// (the user or NTP sets it); intervals that must not jump use the MonotonicClock.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual WallTime now() const = 0;
};

// The system's clock. Any thread, wait-free.
class SystemWallClock final : public WallClock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
};

// The one SystemWallClock of the program, for components to hold.
std::shared_ptr<WallClock> systemWallClock();

// A clock that moves only when told. Any thread, wait-free.
class ManualWallClock final : public WallClock {
public:
    explicit ManualWallClock(WallTime start = WallTime{}) : ticks_(start.time_since_epoch().count()) {}

    WallTime now() const override { return WallTime(WallTime::duration(ticks_.load())); }
    void set(WallTime time) { ticks_.store(time.time_since_epoch().count()); }
    void advance(WallTime::duration delta) { ticks_.fetch_add(delta.count()); }

private:
    std::atomic<WallTime::rep> ticks_;
};

} // namespace tandrel
