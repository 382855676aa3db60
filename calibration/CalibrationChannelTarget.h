#pragma once

namespace tandrel {

// Which speakers a probe drives: both, or one side alone. std::hash hashes the case index.
enum class CalibrationChannelTarget { stereoPair, leftOnly, rightOnly };

} // namespace tandrel
