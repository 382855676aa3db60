#include "calibration/MatchedFilterCorrelation.h"

#include <kissfft/kissfft.hh>

#include <cmath>
#include <complex>

namespace tandrel {

namespace {

using Complex = std::complex<double>;

// The smallest length of at least `n` whose only prime factors are 2, 3 and 5, where KissFFT is
// fastest.
std::size_t fastLength(std::size_t n)
{
    for (std::size_t candidate = std::max<std::size_t>(n, 1);; ++candidate) {
        std::size_t rest = candidate;
        for (std::size_t factor : { 2, 3, 5 })
            while (rest % factor == 0)
                rest /= factor;
        if (rest == 1)
            return candidate;
    }
}

double finiteOrZero(float sample) { return std::isfinite(sample) ? double(sample) : 0.0; }

} // namespace

std::vector<float> correlationMagnitudes(
    std::span<const float> recording, std::size_t firstLag, std::size_t lags, std::span<const float> reference)
{
    if (lags == 0 || reference.empty())
        return std::vector<float>(lags, 0.0f);
    const std::size_t segment = lags + reference.size() - 1;
    // Long enough that no lag we keep wraps around.
    const std::size_t length = fastLength(segment);

    std::vector<Complex> x(length);
    for (std::size_t i = 0; i < segment; ++i)
        x[i] = finiteOrZero(recording[firstLag + i]);
    std::vector<Complex> h(length);
    for (std::size_t i = 0; i < reference.size(); ++i)
        h[i] = finiteOrZero(reference[i]);

    const kissfft<double> forward(length, false);
    std::vector<Complex> spectrumX(length);
    std::vector<Complex> spectrumH(length);
    forward.transform(x.data(), spectrumX.data());
    forward.transform(h.data(), spectrumH.data());
    for (std::size_t i = 0; i < length; ++i)
        spectrumX[i] *= std::conj(spectrumH[i]);
    const kissfft<double> inverse(length, true);
    inverse.transform(spectrumX.data(), x.data());

    std::vector<float> magnitudes(lags);
    const double scale = 1.0 / double(length);
    for (std::size_t k = 0; k < lags; ++k)
        magnitudes[k] = float(std::abs(x[k].real() * scale));
    return magnitudes;
}

} // namespace tandrel
