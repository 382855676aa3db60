// The calibration flows, run by the calibration subsystem over the coordinator's state.
#include "coordinator/StereoCoordinator.h"

#include "coordinator/CalibrationFlows.h"

namespace tandrel {

void StereoCoordinator::startAcousticCalibration()
{
    if (calibration_)
        calibration_->startAcousticCalibration(*this);
}

void StereoCoordinator::startLatencyMeasurement()
{
    if (calibration_)
        calibration_->startLatencyMeasurement(*this);
}

void StereoCoordinator::cancelAcousticCalibration()
{
    if (calibration_)
        calibration_->cancelAcousticCalibration(*this);
    else
        calibrationPhase_.set(AcousticCalibrationPhase::idle());
}

} // namespace tandrel
