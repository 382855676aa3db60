#pragma once

#include "diagnostics/SupportDesk.h"

namespace tandrel {

// The desktop's clipboard (QClipboard's Clipboard mode, the one Ctrl+V pastes). Main thread only.
class QtClipboard final : public Clipboard {
public:
    void setText(const std::string& text) override;
};

} // namespace tandrel
