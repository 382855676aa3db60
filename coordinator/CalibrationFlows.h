#pragma once

namespace tandrel {

class StereoCoordinator;

// The acoustic calibration and latency flows, run over the coordinator's state.
// Main thread only.
class CalibrationFlows {
public:
    virtual ~CalibrationFlows() = default;
    virtual void startAcousticCalibration(StereoCoordinator& coordinator) = 0;
    virtual void startLatencyMeasurement(StereoCoordinator& coordinator) = 0;
    // Ends a running flow and leaves the phase idle.
    virtual void cancelAcousticCalibration(StereoCoordinator& coordinator) = 0;
};

} // namespace tandrel
