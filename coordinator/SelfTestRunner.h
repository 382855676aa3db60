#pragma once

#include <memory>

namespace tandrel {

class StereoCoordinator;

// The coordinator's streaming self-test ("--self-test"). Main thread only.
class SelfTestRunner {
public:
    virtual ~SelfTestRunner() = default;
    // Holds the coordinator for the whole run and ends the process with its verdict.
    virtual void run(std::shared_ptr<StereoCoordinator> coordinator) = 0;
};

} // namespace tandrel
