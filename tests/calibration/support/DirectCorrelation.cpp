/*
 * Correlates a reference with a recording by a plain double loop and returns the absolute sum for
 * each lag from firstLag on.
 */
#include "tests/calibration/support/DirectCorrelation.h"

#include <cmath>

namespace tandrel::testing {

std::vector<float> directCorrelationMagnitudes(
    std::span<const float> recording, std::size_t firstLag, std::size_t lags, std::span<const float> reference)
{
    // Non-finite samples count as 0, so a single NaN cannot spoil a whole sum.
    auto finite = [](float v) { return std::isfinite(v) ? double(v) : 0.0; };
    std::vector<float> magnitudes(lags);
    for (std::size_t k = 0; k < lags; ++k) {
        double sum = 0;
        // The recording must hold at least firstLag + lags + reference.size() - 1 samples.
        for (std::size_t p = 0; p < reference.size(); ++p)
            sum += finite(recording[firstLag + k + p]) * finite(reference[p]);
        magnitudes[k] = float(std::abs(sum));
    }
    return magnitudes;
}

} // namespace tandrel::testing
