/*
 * Gives capture tests control of time and a view of the hardware calls made. Code that waits on
 * the clock either jumps virtual time to its deadline or sleeps until the test raises the limit,
 * so a test releases work with the limit and then waits for the next blocked deadline. Hardware
 * calls go on to the simulator, and the tap, aggregate and IO proc calls leave a trace as they
 * pass. Each class guards its own state with one mutex, so a test can read or steer it while other
 * threads use it.
 */
#pragma once

#include "capture/CaptureClock.h"
#include "core/DiagnosticLogger.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogLines.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tandrel::testing {

// A clock that moves only when told. waitUntil() jumps to deadlines up to `limit` at once, so a
// paced loop runs through virtual minutes in a moment, and blocks at the first deadline past the
// limit until the limit moves or the clock is closed. `lateness` makes the next waits return
// that much after their deadline, as a thread that woke late.
class ManualCaptureClock final : public CaptureClock {
public:
    // The limit begins at the start time, so with the default start a wait for 1000 s returns at
    // once, while one for 1001 s blocks until setLimit() or close().
    explicit ManualCaptureClock(MonotonicTime start = MonotonicTime(std::chrono::seconds(1000)))
        : now_(start)
        , limit_(start)
    {
    }

    MonotonicTime now() const override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void waitUntil(MonotonicTime deadline) const override
    {
        std::unique_lock lock(mutex_);
        // Logged before the wait, so deadlines() also shows instants still blocked and those asked
        // for after close().
        deadlines_.push_back(deadline);
        ++waiting_;
        // Two threads may wait for the same instant. Keeping the iterator lets each erase exactly
        // its own entry, and it stays valid while others insert and erase.
        const auto blocked = blocked_.insert(deadline);
        // Wakes tests in waitForWaiters() and waitForWaiterPastLimit(). They share this condition
        // variable with the clock's own waiters, so waking just one thread could pick the wrong
        // one.
        cv_.notify_all();
        cv_.wait(lock, [&] { return closed_ || deadline <= limit_; });
        blocked_.erase(blocked);
        --waiting_;
        // A closed clock neither moves time nor uses up a queued lateness.
        if (closed_)
            return;
        std::chrono::nanoseconds late { 0 };
        if (!lateness_.empty()) {
            late = lateness_.front();
            lateness_.pop_front();
        }
        // Time never runs backwards here: at 1010 s, a deadline of 1005 s that is 2 s late leaves
        // it at 1010 s. Lateness may carry the time past the limit.
        now_ = std::max(now_, deadline + late);
    }

    // Moves the time but not the limit, and so wakes nobody: after advancing from 1000 s to 1005 s
    // with the limit at 1000 s, a wait for 1003 s still blocks.
    void advance(std::chrono::nanoseconds by)
    {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    // Does not move the time itself; each waiter released takes it to its own deadline.
    void setLimit(MonotonicTime limit)
    {
        std::lock_guard lock(mutex_);
        limit_ = limit;
        cv_.notify_all();
    }
    void addLateness(std::chrono::nanoseconds late)
    {
        std::lock_guard lock(mutex_);
        lateness_.push_back(late);
    }
    // Lets every waiter go, now and later.
    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        cv_.notify_all();
    }
    // Blocks until `count` threads wait past the limit, or the real-time limit passes.
    bool waitForWaiters(int count, std::chrono::milliseconds realLimit = std::chrono::seconds(10)) const
    {
        std::unique_lock lock(mutex_);
        // A wait within the limit never gives up the mutex, so it is not counted here. A thread
        // just released by setLimit() still counts until it gets the mutex back.
        return cv_.wait_for(lock, realLimit, [&] { return waiting_ >= count; });
    }
    // Blocks until a thread waits for an instant past the limit, having done all that was due,
    // or the real-time limit passes.
    bool waitForWaiterPastLimit(std::chrono::milliseconds realLimit = std::chrono::seconds(10)) const
    {
        std::unique_lock lock(mutex_);
        // The latest deadline decides. A waiter that setLimit() has released but that has not yet
        // run is still in the set, yet its deadline is within the limit, so it does not end this
        // wait too early.
        return cv_.wait_for(lock, realLimit, [&] { return !blocked_.empty() && *blocked_.rbegin() > limit_; });
    }
    std::vector<MonotonicTime> deadlines() const
    {
        std::lock_guard lock(mutex_);
        return deadlines_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    mutable MonotonicTime now_;
    MonotonicTime limit_;
    bool closed_ = false;
    mutable int waiting_ = 0;
    mutable std::vector<MonotonicTime> deadlines_;
    mutable std::multiset<MonotonicTime> blocked_; // the instants waited for right now
    mutable std::deque<std::chrono::nanoseconds> lateness_;
};

// The simulator behind a seam that records what the engine asks of it, lets a test step into
// tap creation, hands out the IO proc blocks and can report another input format.
class RecordingHardware final : public AudioHardware {
public:
    explicit RecordingHardware(std::shared_ptr<SimulatedAudioHardware> inner)
        : inner_(std::move(inner))
    {
    }

    struct Record {
        std::vector<std::string> calls; // "createProcessTap", "destroyProcessTap 12", ...
        // Tap and aggregate descriptions are stored before creation is tried, so refused or failed
        // attempts are included.
        std::vector<ProcessTapDescription> taps;
        std::vector<AggregateDeviceDescription> aggregates;
        // Entries stay after destroyIOProc(), so a test can still run a block late; whatever the
        // block captured lives on with it.
        std::map<IOProcID, IOProcBlock> blocks;
    };
    Record record() const
    {
        std::lock_guard lock(mutex_);
        return record_;
    }
    std::size_t tapCount() const
    {
        std::lock_guard lock(mutex_);
        return record_.taps.size();
    }
    // Needs at least one earlier createProcessTap() call.
    ProcessTapDescription lastTap() const
    {
        std::lock_guard lock(mutex_);
        return record_.taps.back();
    }
    IOProcBlock lastBlock() const
    {
        std::lock_guard lock(mutex_);
        // Picks the block with the greatest IOProcID, and needs at least one IO proc to have been
        // created.
        return record_.blocks.rbegin()->second;
    }
    // How often the process list was read: once per process snapshot.
    std::size_t processListReads() const
    {
        std::lock_guard lock(mutex_);
        return processListReads_;
    }
    // Clears the call strings alone; descriptions, blocks and the read count carry on.
    void clearCalls()
    {
        std::lock_guard lock(mutex_);
        record_.calls.clear();
    }
    // Runs before each tap creation; a status other than OK fails it.
    void setBeforeCreateTap(std::function<AudioStatus(const ProcessTapDescription&)> hook)
    {
        std::lock_guard lock(mutex_);
        beforeCreateTap_ = std::move(hook);
    }
    // The input format aggregates report from now on (none: the simulator's).
    void setAggregateInputFormat(std::optional<StreamFormat> format)
    {
        std::lock_guard lock(mutex_);
        inputFormat_ = format;
    }

    bool hasProperty(AudioObjectID object, const PropertyAddress& address) override
    {
        return inner_->hasProperty(object, address);
    }
    Result<bool> isPropertySettable(AudioObjectID object, const PropertyAddress& address) override
    {
        return inner_->isPropertySettable(object, address);
    }
    Result<PropertyValue> getProperty(
        AudioObjectID object, const PropertyAddress& address, std::optional<std::uint32_t> qualifier) override
    {
        {
            std::lock_guard lock(mutex_);
            if (object == kAudioSystemObject && address.selector == audio_property::kProcessObjectList)
                ++processListReads_;
            // The object is not checked: with a format set, every input-scope stream format query
            // gets it and never reaches the simulator.
            if (inputFormat_ && address.selector == audio_property::kStreamFormat && address.scope == AudioScope::input)
                return PropertyValue { *inputFormat_ };
        }
        return inner_->getProperty(object, address, qualifier);
    }
    AudioStatus setProperty(AudioObjectID object, const PropertyAddress& address, const PropertyValue& value) override
    {
        return inner_->setProperty(object, address, value);
    }
    Result<PropertyListenerToken> addPropertyListener(AudioObjectID object, const PropertyAddress& address,
        std::shared_ptr<DispatchQueue> queue, PropertyListener listener) override
    {
        return inner_->addPropertyListener(object, address, std::move(queue), std::move(listener));
    }
    AudioStatus removePropertyListener(const PropertyListenerToken& token) override
    {
        return inner_->removePropertyListener(token);
    }
    Result<AudioObjectID> createProcessTap(const ProcessTapDescription& description) override
    {
        // The hook is copied under the lock but run outside it, so it may block or call back into
        // this object without a deadlock.
        std::function<AudioStatus(const ProcessTapDescription&)> hook;
        {
            std::lock_guard lock(mutex_);
            record_.calls.push_back("createProcessTap");
            record_.taps.push_back(description);
            hook = beforeCreateTap_;
        }
        if (hook) {
            // A refused creation never reaches the simulator, though its call and description are
            // already recorded.
            if (auto status = hook(description); status != kAudioStatusOK)
                return audioStatusError(status, "refused by the test");
        }
        return inner_->createProcessTap(description);
    }
    AudioStatus destroyProcessTap(AudioObjectID tap) override
    {
        note("destroyProcessTap " + std::to_string(tap));
        return inner_->destroyProcessTap(tap);
    }
    Result<AudioObjectID> createAggregateDevice(const AggregateDeviceDescription& description) override
    {
        {
            std::lock_guard lock(mutex_);
            record_.aggregates.push_back(description);
        }
        auto result = inner_->createAggregateDevice(description);
        // Noted after the call because the text needs the new id. Destroy, start and stop are
        // noted beforehand, so they appear even if they fail.
        note("createAggregateDevice " + (result.ok() ? std::to_string(*result) : std::string("failed")));
        return result;
    }
    AudioStatus destroyAggregateDevice(AudioObjectID device) override
    {
        note("destroyAggregateDevice " + std::to_string(device));
        return inner_->destroyAggregateDevice(device);
    }
    Result<IOProcID> createIOProc(
        AudioObjectID device, std::shared_ptr<DispatchQueue> queue, IOProcBlock block) override
    {
        // Copied first because the original is moved into the simulator, and the id to file it
        // under is known only afterwards.
        auto kept = block;
        auto result = inner_->createIOProc(device, std::move(queue), std::move(block));
        std::lock_guard lock(mutex_);
        record_.calls.push_back("createIOProc " + std::to_string(device));
        if (result.ok())
            record_.blocks[*result] = std::move(kept);
        return result;
    }
    AudioStatus destroyIOProc(AudioObjectID device, IOProcID proc) override
    {
        note("destroyIOProc " + std::to_string(device));
        return inner_->destroyIOProc(device, proc);
    }
    AudioStatus startDevice(AudioObjectID device, IOProcID proc) override
    {
        note("startDevice " + std::to_string(device));
        return inner_->startDevice(device, proc);
    }
    AudioStatus stopDevice(AudioObjectID device, IOProcID proc) override
    {
        note("stopDevice " + std::to_string(device));
        return inner_->stopDevice(device, proc);
    }
    Result<std::shared_ptr<AudioOutputStream>> createOutputStream() override { return inner_->createOutputStream(); }
    bool callsEveryCycle(AudioObjectID device) override { return inner_->callsEveryCycle(device); }
    AudioContinuity::Counts inputContinuity() override { return inner_->inputContinuity(); }

private:
    // Takes the mutex itself, so callers must not hold it.
    void note(std::string call)
    {
        std::lock_guard lock(mutex_);
        record_.calls.push_back(std::move(call));
    }

    std::shared_ptr<SimulatedAudioHardware> inner_;
    mutable std::mutex mutex_;
    Record record_;
    std::function<AudioStatus(const ProcessTapDescription&)> beforeCreateTap_;
    std::optional<StreamFormat> inputFormat_;
    std::size_t processListReads_ = 0;
};

} // namespace tandrel::testing
