#pragma once

#include "tests/lab/support/ReceiverPCM.h"
#include "tests/lab/support/ToneAnalysis.h"
#include "tests/lab/support/ToneSignal.h"

#include <cstdint>
#include <optional>
#include <span>

namespace tandrel::lab {

// A tone a receiver should have played on one slot.
struct ExpectedTone {
    double frequency = 0.0;
    double otherFrequency = 0.0; // must not be in the slot (the other slot's or side's tone)
    double amplitude = 0.0; // of full scale, as sent at 0 dB
    // None for a side that joined a running stream: it plays only what was left of the tone.
    std::optional<double> seconds;
};

// GoogleTest expectations on slot `slot` of a receiver's interleaved output: the tone lasts
// `seconds` when given (within 30 ms: a 10 ms analysis block at each end and the few frames a receiver may
// stuff or drop to follow the sender's clock) without a break (no quiet 10 ms block), has its
// frequency (within 0.5 %) and level (within 1 dB), nothing else of note (purity above 0.98) and
// none of `otherFrequency` (below 1 % of the amplitude). Returns the measurement; empty, with a
// failure, when the slot has no sound.
std::optional<ToneReport> expectSlotPlaysTone(
    std::span<const std::int16_t> interleaved, int slot, const ExpectedTone& tone, double sampleRate = 44100.0);

// GoogleTest expectations that the first sound on slot `slot` is the whole ramp of a signal's first
// quantum (ToneSignal::rampFirstQuantum), at whatever gain the path applies: a receiver that lost
// the stream's first packets, or some frames of the first, starts with something else.
void expectPlayBeginsWithFirstQuantumRamp(std::span<const std::int16_t> interleaved, int slot);

// The receiver has played the whole tone of `signal` on its left slot (at least 90 % of it, above
// a tenth of the signal's amplitude) and some quiet after it: what a test waits for before it
// stops streaming.
bool playedPastTone(const ReceiverPCM& pcm, const ToneSignal& signal);

} // namespace tandrel::lab
