#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace tandrel {

// The matched filter of one reference: the cross-correlation of a recording with it (the
// reference is not reversed), c[k] = sum over p of x[firstLag + k + p] * h[p], and an envelope
// with one smooth peak per arrival where c has one per carrier half-cycle: the magnitude of the
// analytic correlation (c plus j times its Hilbert transform), whitened within the chirp's band
// and scaled so that a lone chirp's envelope peaks as high as its |c|. Computed by FFT in double
// precision, block by block (overlap-save) at one fixed transform length, so that the plans and
// the reference's spectra are built once; returned in single precision. Samples that are not
// finite count as 0.
//
// Immutable after construction: one object serves any number of threads at once. The results
// live in a buffer of the calling thread that the next correlation on that thread reuses.
class MatchedFilterCorrelation {
public:
    explicit MatchedFilterCorrelation(std::span<const float> reference);
    ~MatchedFilterCorrelation();
    MatchedFilterCorrelation(const MatchedFilterCorrelation&) = delete;
    MatchedFilterCorrelation& operator=(const MatchedFilterCorrelation&) = delete;

    struct Lags {
        std::span<float> magnitude; // |c[k]|
        std::span<const float> envelope;
    };
    // Lags 0 ... lags - 1. The caller keeps firstLag + lags - 1 + referenceLength() within the
    // recording; the envelope also looks a few milliseconds' worth of samples beyond both ends,
    // where it counts what lies outside the recording as 0. Valid until this thread's next call.
    Lags correlate(std::span<const float> recording, std::size_t firstLag, std::size_t lags) const;

    std::size_t referenceLength() const;
    std::size_t transformLength() const;

private:
    struct Plan;
    std::unique_ptr<const Plan> plan_;
};

} // namespace tandrel
