#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tandrel {

// The magnitudes of the cross-correlation of a recording with a reference (the reference is not
// reversed): a[k] = |sum over p of x[firstLag + k + p] * h[p]| for k = 0 ... lags - 1, computed
// by FFT in double precision and returned in single precision. Samples that are not finite
// count as 0. The caller keeps firstLag + lags - 1 + h.size() within the recording.
std::vector<float> correlationMagnitudes(
    std::span<const float> recording, std::size_t firstLag, std::size_t lags, std::span<const float> reference);

} // namespace tandrel
