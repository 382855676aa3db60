#pragma once

#include "platform/appearance/DesktopAppearance.h"

namespace tandrel {

// A desktop whose settings the test sets. set() tells the handler on the calling thread.
class ScriptedDesktopAppearance final : public DesktopAppearance {
public:
    void set(const DesktopAppearanceValues& values) { publish(values); }
};

} // namespace tandrel
