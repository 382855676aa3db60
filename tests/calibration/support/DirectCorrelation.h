#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tandrel::testing {

// The matched filter's correlation magnitudes computed directly, lag by lag (O(lags x N)): the
// oracle for the FFT form and the baseline of its benchmark. Same contract as
// correlationMagnitudes().
std::vector<float> directCorrelationMagnitudes(
    std::span<const float> recording, std::size_t firstLag, std::size_t lags, std::span<const float> reference);

} // namespace tandrel::testing
