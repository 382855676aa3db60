#pragma once

#include "platform/input/KeyLayout.h"

#include <memory>
#include <string>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace tandrel {

// A keyboard layout read by xkbcommon: the X server's current one, or one named by layout and
// variant (tests, or where no server answers). Immutable once made; any thread.
class XkbKeyLayout final : public KeyLayout {
public:
    // Empty `display`: $DISPLAY. None when no server answers or it lacks the XKB extension.
    static std::unique_ptr<XkbKeyLayout> fromServer(const std::string& display = {});
    // Empty names: xkbcommon's defaults ($XKB_DEFAULT_LAYOUT..., else "us").
    static std::unique_ptr<XkbKeyLayout> fromNames(const std::string& layout, const std::string& variant = {});
    // The server's layout when there is one, else the default names.
    static std::unique_ptr<KeyLayout> current();

    ~XkbKeyLayout() override;
    std::string characterForKeyCode(std::uint16_t keyCode) const override;

private:
    XkbKeyLayout(xkb_context* context, xkb_keymap* keymap);

    xkb_context* context_;
    xkb_keymap* keymap_;
    xkb_state* state_;
};

} // namespace tandrel
