#pragma once

#include <optional>
#include <string_view>

namespace tandrel {

// What the user writes to support about; the support tab's segmented choice.
enum class SupportRequestKind { bugReport, featureRequest };

inline constexpr SupportRequestKind kAllSupportRequestKinds[] = { SupportRequestKind::bugReport,
                                                                   SupportRequestKind::featureRequest };

// "Bug Report", "Feature Request"; also the kind's identity in lists.
std::string_view rawValue(SupportRequestKind kind);
// Exactly one of the raw values, else none.
std::optional<SupportRequestKind> supportRequestKindFromRawValue(std::string_view raw);

} // namespace tandrel
