/*
 * Gives the character a key code types with no modifier held, using an xkbcommon keymap. current()
 * asks the X server first and falls back on the default names; both ways end in the private
 * constructor, which takes over the context and keymap. The state made there is not updated
 * afterwards, so a key code keeps giving the same answer.
 */
#include "platform/input/XkbKeyLayout.h"

#include "platform/input/KeyCodeTable.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace tandrel {

std::unique_ptr<XkbKeyLayout> XkbKeyLayout::fromServer(const std::string& display)
{
    xcb_connection_t* connection = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    // xcb_connect does not return null even when it fails, so the error is tested separately and
    // the failed connection still has to be disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    std::unique_ptr<XkbKeyLayout> layout;
    if (xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        xkb_keymap* keymap = device >= 0 && context ? xkb_x11_keymap_new_from_device(context, connection, device,
                                                                                    XKB_KEYMAP_COMPILE_NO_FLAGS)
                                                    : nullptr;
        // The layout takes over the context only together with a keymap; otherwise it is released
        // here, where unref accepts null.
        if (keymap)
            layout.reset(new XkbKeyLayout(context, keymap));
        else
            xkb_context_unref(context);
    }
    xcb_disconnect(connection);
    return layout;
}

std::unique_ptr<XkbKeyLayout> XkbKeyLayout::fromNames(const std::string& layout, const std::string& variant)
{
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return nullptr;
    xkb_rule_names names{};
    names.layout = layout.empty() ? nullptr : layout.c_str();
    names.variant = variant.empty() ? nullptr : variant.c_str();
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return nullptr;
    }
    return std::unique_ptr<XkbKeyLayout>(new XkbKeyLayout(context, keymap));
}

std::unique_ptr<KeyLayout> XkbKeyLayout::current()
{
    if (auto layout = fromServer())
        return layout;
    return fromNames({});
}

XkbKeyLayout::XkbKeyLayout(xkb_context* context, xkb_keymap* keymap)
    : context_(context), keymap_(keymap), state_(xkb_state_new(keymap))
{
}

XkbKeyLayout::~XkbKeyLayout()
{
    xkb_state_unref(state_);
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

std::string XkbKeyLayout::characterForKeyCode(std::uint16_t keyCode) const
{
    const auto evdev = evdevCodeForKeyCode(keyCode);
    if (!evdev || !state_)
        return {};
    // A fresh state has no modifiers, no latched dead key: the key's base character.
    char text[16] = {};
    // The return value is the length needed, even when the text was cut, so 16 or more means
    // truncation and gives an empty string.
    const int length = xkb_state_key_get_utf8(state_, *evdev + kXKeycodeOffset, text, sizeof text);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text)
        return {};
    // Control characters (Return, Tab, Escape) are no names.
    if (static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7F)
        return {};
    // An é arrives here as 0xC3 0xA9, length 2. The unsigned comparison above keeps it, whereas a
    // signed char would make 0xC3 negative and drop it as a control character.
    return std::string(text, static_cast<std::size_t>(length));
}

} // namespace tandrel
