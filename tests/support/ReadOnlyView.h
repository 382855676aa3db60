#pragma once

#include <type_traits>

namespace tandrel::testing {

// What an accessor of a component's own state must return: a reference through which the holder
// reads and subscribes but cannot write. Checked at compile time on the accessor's type.
template <class Accessor>
concept ReadOnlyView = std::is_lvalue_reference_v<Accessor> && std::is_const_v<std::remove_reference_t<Accessor>>;

} // namespace tandrel::testing
