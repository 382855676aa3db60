#include "calibration/MatchedFilterCorrelation.h"

#include <kissfft/kissfft.hh>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace tandrel {

namespace {

using Complex = std::complex<double>;

// Below this share of the reference's strongest frequency the envelope's whitening stops
// raising a frequency, so that noise outside the chirp's band stays as weak as the chirp is there.
constexpr double kWhiteningFloor = 0.1;

// The smallest length of at least `n` whose only prime factors are 2, 3 and 5, where KissFFT is
// fastest (and never touches its shared scratch buffer, which only other radices use).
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

// What one thread reuses from call to call, so that no correlation allocates or clears its
// buffers: the block's samples and spectra, and the answers.
struct Scratch {
    std::size_t length = 0;
    std::vector<double> block;
    std::vector<Complex> spectrum; // of the real block: length / 2 bins, Nyquist packed in bin 0
    std::vector<Complex> oneSided; // the upper half stays 0
    std::vector<Complex> correlation;
    std::vector<Complex> analytic;
    std::vector<float> magnitude;
    std::vector<float> envelope;

    void prepare(std::size_t transformLength, std::size_t lagCount)
    {
        if (length != transformLength) {
            length = transformLength;
            block.resize(length);
            spectrum.resize(length / 2);
            oneSided.assign(length, Complex {});
            correlation.resize(length);
            analytic.resize(length);
        }
        if (magnitude.size() < lagCount) {
            magnitude.resize(lagCount);
            envelope.resize(lagCount);
        }
    }
};

thread_local Scratch scratch;

} // namespace

struct MatchedFilterCorrelation::Plan {
    std::size_t referenceLength = 0;
    std::size_t length = 0; // of the transforms: even, factors 2, 3 and 5 only
    // Lags kept clear of each block's ends: the Hilbert part of the reference reaches a little
    // beyond the reference itself and would otherwise wrap around.
    std::size_t margin = 0;
    std::size_t lagsPerBlock = 0;
    kissfft<double> forward; // real input of `length` samples
    kissfft<double> inverse;
    // Per frequency 0 ... length / 2, what a block's spectrum is multiplied by: the reference's
    // conjugate spectrum made one-sided (doubled between DC and Nyquist) and scaled by 1 / length,
    // whose inverse has the correlation as its real part; and the same whitened within the
    // chirp's band (its magnitude made flat, keeping its phase), for the envelope. Whitening
    // narrows each arrival's envelope to the band's own resolution, so that reflections close
    // behind the direct sound touch its rise less; the whitened envelope is scaled so that a
    // lone chirp's peaks as high as its correlation.
    std::vector<Complex> correlationWeights;
    std::vector<Complex> envelopeWeights;

    explicit Plan(std::span<const float> reference)
        : referenceLength(reference.size())
        , length(2 * fastLength(std::max<std::size_t>(2 * referenceLength, 32)))
        , margin(referenceLength / 8)
        , lagsPerBlock(length - referenceLength + 1 - 2 * margin)
        , forward(length / 2, false)
        , inverse(length, true)
        , correlationWeights(length / 2 + 1)
        , envelopeWeights(length / 2 + 1)
    {
        const std::size_t half = length / 2;
        std::vector<double> padded(length, 0.0);
        for (std::size_t i = 0; i < reference.size(); ++i)
            padded[i] = finiteOrZero(reference[i]);
        std::vector<Complex> packed(half);
        forward.transform_real(padded.data(), packed.data());
        std::vector<Complex> spectrum(half + 1);
        spectrum[0] = packed[0].real();
        spectrum[half] = packed[0].imag();
        std::copy(packed.begin() + 1, packed.end(), spectrum.begin() + 1);

        const double scale = 1.0 / double(length);
        double strongest = 0;
        for (std::size_t f = 0; f <= half; ++f) {
            correlationWeights[f] = (f == 0 || f == half ? 1.0 : 2.0) * scale * std::conj(spectrum[f]);
            strongest = std::max(strongest, std::abs(spectrum[f]));
        }
        double correlationPeak = 0;
        double envelopePeak = 0;
        for (std::size_t f = 0; f <= half; ++f) {
            const double magnitude = std::abs(spectrum[f]);
            envelopeWeights[f] = correlationWeights[f] / std::max(magnitude, kWhiteningFloor * strongest);
            correlationPeak += (correlationWeights[f] * spectrum[f]).real();
            envelopePeak += (envelopeWeights[f] * spectrum[f]).real();
        }
        if (envelopePeak > 0)
            for (Complex& w : envelopeWeights)
                w *= correlationPeak / envelopePeak;
    }
};

MatchedFilterCorrelation::MatchedFilterCorrelation(std::span<const float> reference)
    : plan_(std::make_unique<const Plan>(reference))
{
}

MatchedFilterCorrelation::~MatchedFilterCorrelation() = default;

std::size_t MatchedFilterCorrelation::referenceLength() const { return plan_->referenceLength; }

std::size_t MatchedFilterCorrelation::transformLength() const { return plan_->length; }

MatchedFilterCorrelation::Lags MatchedFilterCorrelation::correlate(
    std::span<const float> recording, std::size_t firstLag, std::size_t lags) const
{
    const Plan& plan = *plan_;
    const std::size_t L = plan.length;
    const std::size_t half = L / 2;
    Scratch& s = scratch;
    s.prepare(L, lags);
    const auto recordingLength = std::int64_t(recording.size());

    // One-sided spectrum of the block times `weights`, back to lags.
    auto toLags = [&](const std::vector<Complex>& weights, std::vector<Complex>& out) {
        s.oneSided[0] = s.spectrum[0].real() * weights[0];
        s.oneSided[half] = s.spectrum[0].imag() * weights[half];
        for (std::size_t f = 1; f < half; ++f)
            s.oneSided[f] = s.spectrum[f] * weights[f];
        plan.inverse.transform(s.oneSided.data(), out.data());
    };

    for (std::size_t done = 0; done < lags; done += plan.lagsPerBlock) {
        // The block holds lag `done` at position `margin`.
        const std::int64_t start = std::int64_t(firstLag + done) - std::int64_t(plan.margin);
        for (std::size_t i = 0; i < L; ++i) {
            const std::int64_t at = start + std::int64_t(i);
            s.block[i] = at >= 0 && at < recordingLength ? finiteOrZero(recording[std::size_t(at)]) : 0.0;
        }
        plan.forward.transform_real(s.block.data(), s.spectrum.data());
        toLags(plan.correlationWeights, s.correlation);
        toLags(plan.envelopeWeights, s.analytic);

        const std::size_t count = std::min(plan.lagsPerBlock, lags - done);
        for (std::size_t k = 0; k < count; ++k) {
            s.magnitude[done + k] = float(std::abs(s.correlation[plan.margin + k].real()));
            s.envelope[done + k] = float(std::abs(s.analytic[plan.margin + k]));
        }
    }
    return { std::span<float>(s.magnitude.data(), lags), std::span<const float>(s.envelope.data(), lags) };
}

} // namespace tandrel
