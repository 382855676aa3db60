/*
 * Maps a request kind to its text and back; the way back compares against rawValue, so both
 * directions share one spelling.
 */
#include "diagnostics/SupportRequestKind.h"

namespace tandrel {

std::string_view rawValue(SupportRequestKind kind)
{
    return kind == SupportRequestKind::bugReport ? "Bug Report" : "Feature Request";
}

std::optional<SupportRequestKind> supportRequestKindFromRawValue(std::string_view raw)
{
    for (auto kind : kAllSupportRequestKinds)
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

} // namespace tandrel
