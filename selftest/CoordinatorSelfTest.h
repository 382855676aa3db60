#pragma once

#include "coordinator/SelfTestRunner.h"
#include "core/Published.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tandrel {

// The "--self-test" driver: waits for discovery to offer a left and a right speaker (250 ms
// polls, at most 30), streams the alternating test signal at master volume 0.25 for 3 s, stops,
// puts the master volume back, and quits through the application's quit path with 0 when a pair
// was found and streamed, else 1. SIGTERM, SIGINT and SIGHUP end it through interrupt(). Main
// thread only; every step is a main-queue task.
class CoordinatorSelfTest final : public SelfTestRunner, public std::enable_shared_from_this<CoordinatorSelfTest> {
public:
    static constexpr std::chrono::milliseconds pollInterval {250};
    static constexpr int maxPolls = 30;
    static constexpr std::chrono::seconds streamingTime {3};
    static constexpr std::chrono::milliseconds settleTime {500};
    static constexpr float testVolume = 0.25f;

    using Quit = std::function<void(int status)>;
    explicit CoordinatorSelfTest(Quit quit) : quit_(std::move(quit)) {}

    void run(std::shared_ptr<StereoCoordinator> coordinator) override;
    // Ends the run with 1: a stream under way stops as at the normal end (its sessions torn
    // down, the volume put back after the settle time); otherwise the quit comes at once, as it
    // does for a second interruption.
    void interrupt();

private:
    enum class Phase { idle, polling, streaming, stopping, done };

    void poll();
    void streamPair();
    void stopAndQuit();
    void restoreVolume();
    void finish(int status);

    const Quit quit_;
    std::shared_ptr<StereoCoordinator> coordinator_; // held for the whole run
    Phase phase_ = Phase::idle;
    bool interrupted_ = false;
    int polls_ = 0;
    std::optional<float> savedVolume_;
    bool sawStreaming_ = false;
    Subscription streamingWatch_;
};

} // namespace tandrel
