#pragma once

#include "core/Published.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tandrel {

// "Something this object shows has changed": views that draw from several values redraw on it.
// Main thread only.
class ChangeNotice {
public:
    [[nodiscard]] Subscription subscribe(std::function<void()> handler) const
    {
        return count_.subscribe([handler = std::move(handler)](const std::uint64_t&) { handler(); });
    }
    void send() { count_.set(count_.get() + 1); }

private:
    Published<std::uint64_t> count_ {0};
};

// One subscription that ends all of `parts`.
inline Subscription combinedSubscription(std::vector<Subscription> parts)
{
    auto held = std::make_shared<std::vector<Subscription>>(std::move(parts));
    return Subscription([held] { held->clear(); });
}

} // namespace tandrel
