/*
 * Captures key presses for the whole application through an event filter and passes them to one
 * handler. The handler doubles as the installed state: install() and remove() set and clear it,
 * and eventFilter() lets events through while it is empty. A key press is first turned into a key
 * code by keyCode(), from the native scan code or else from the table, and then reported with the
 * modifier bits of carbonModifiers().
 */
#include "ui/input/ApplicationKeyMonitor.h"

#include "platform/input/KeyCodeTable.h"
#include "platform/input/KeyModifiers.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace tandrel {
namespace {

// One row of the fallback table. The keypad flag is part of the match because Qt uses one key
// value for both places: Qt::Key_5 is 23 in the top row and 87 on the keypad. Rows may share a
// code, as Tab and Backtab do with 48, since Qt reports Shift+Tab as Backtab.
struct QtKeyCode {
    int key;
    bool keypad;
    std::uint16_t keyCode;
};

// Positions by Qt key, for events without an X keycode (other platforms, synthetic events).
constexpr QtKeyCode kQtKeys[] = {
    {Qt::Key_A, false, 0}, {Qt::Key_S, false, 1}, {Qt::Key_D, false, 2}, {Qt::Key_F, false, 3},
    {Qt::Key_H, false, 4}, {Qt::Key_G, false, 5}, {Qt::Key_Z, false, 6}, {Qt::Key_X, false, 7},
    {Qt::Key_C, false, 8}, {Qt::Key_V, false, 9}, {Qt::Key_B, false, 11}, {Qt::Key_Q, false, 12},
    {Qt::Key_W, false, 13}, {Qt::Key_E, false, 14}, {Qt::Key_R, false, 15}, {Qt::Key_Y, false, 16},
    {Qt::Key_T, false, 17}, {Qt::Key_1, false, 18}, {Qt::Key_2, false, 19}, {Qt::Key_3, false, 20},
    {Qt::Key_4, false, 21}, {Qt::Key_6, false, 22}, {Qt::Key_5, false, 23}, {Qt::Key_Equal, false, 24},
    {Qt::Key_9, false, 25}, {Qt::Key_7, false, 26}, {Qt::Key_Minus, false, 27}, {Qt::Key_8, false, 28},
    {Qt::Key_0, false, 29}, {Qt::Key_BracketRight, false, 30}, {Qt::Key_O, false, 31}, {Qt::Key_U, false, 32},
    {Qt::Key_BracketLeft, false, 33}, {Qt::Key_I, false, 34}, {Qt::Key_P, false, 35}, {Qt::Key_Return, false, 36},
    {Qt::Key_L, false, 37}, {Qt::Key_J, false, 38}, {Qt::Key_Apostrophe, false, 39}, {Qt::Key_K, false, 40},
    {Qt::Key_Semicolon, false, 41}, {Qt::Key_Backslash, false, 42}, {Qt::Key_Comma, false, 43},
    {Qt::Key_Slash, false, 44}, {Qt::Key_N, false, 45}, {Qt::Key_M, false, 46}, {Qt::Key_Period, false, 47},
    {Qt::Key_Tab, false, 48}, {Qt::Key_Backtab, false, 48}, {Qt::Key_Space, false, 49},
    {Qt::Key_QuoteLeft, false, 50}, {Qt::Key_Backspace, false, 51}, {Qt::Key_Escape, false, 53},
    {Qt::Key_Period, true, 65}, {Qt::Key_Asterisk, true, 67}, {Qt::Key_Plus, true, 69},
    {Qt::Key_VolumeUp, false, 72}, {Qt::Key_VolumeDown, false, 73}, {Qt::Key_VolumeMute, false, 74},
    {Qt::Key_Slash, true, 75}, {Qt::Key_Enter, true, 76}, {Qt::Key_Enter, false, 76}, {Qt::Key_Minus, true, 78},
    {Qt::Key_Equal, true, 81}, {Qt::Key_0, true, 82}, {Qt::Key_1, true, 83}, {Qt::Key_2, true, 84},
    {Qt::Key_3, true, 85}, {Qt::Key_4, true, 86}, {Qt::Key_5, true, 87}, {Qt::Key_6, true, 88},
    {Qt::Key_7, true, 89}, {Qt::Key_8, true, 91}, {Qt::Key_9, true, 92}, {Qt::Key_F5, false, 96},
    {Qt::Key_F6, false, 97}, {Qt::Key_F7, false, 98}, {Qt::Key_F3, false, 99}, {Qt::Key_F8, false, 100},
    {Qt::Key_F9, false, 101}, {Qt::Key_F11, false, 103}, {Qt::Key_F13, false, 105}, {Qt::Key_F16, false, 106},
    {Qt::Key_F14, false, 107}, {Qt::Key_F10, false, 109}, {Qt::Key_F12, false, 111}, {Qt::Key_F15, false, 113},
    {Qt::Key_Insert, false, 114}, {Qt::Key_Home, false, 115}, {Qt::Key_PageUp, false, 116},
    {Qt::Key_Delete, false, 117}, {Qt::Key_F4, false, 118}, {Qt::Key_End, false, 119}, {Qt::Key_F2, false, 120},
    {Qt::Key_PageDown, false, 121}, {Qt::Key_F1, false, 122}, {Qt::Key_Left, false, 123},
    {Qt::Key_Right, false, 124}, {Qt::Key_Down, false, 125}, {Qt::Key_Up, false, 126},
    {Qt::Key_F17, false, 64}, {Qt::Key_F18, false, 79}, {Qt::Key_F19, false, 80}, {Qt::Key_F20, false, 90},
};

// Keys that give no code of their own. Pressing Ctrl+A therefore reports nothing for Ctrl, then A
// with the control bit set.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

} // namespace

ApplicationKeyMonitor::ApplicationKeyMonitor() = default;

ApplicationKeyMonitor::~ApplicationKeyMonitor()
{
    // Takes the filter off while this object is still whole.
    remove();
}

void ApplicationKeyMonitor::install(Handler handler)
{
    // The filter is added only on the change from no handler to one; a second install() just
    // replaces the handler.
    if (!handler_)
        QCoreApplication::instance()->installEventFilter(this);
    handler_ = std::move(handler);
}

void ApplicationKeyMonitor::remove()
{
    // The application object may already be gone at shutdown, and then there is no filter left to
    // remove.
    if (handler_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    handler_ = nullptr;
}

std::optional<std::uint16_t> ApplicationKeyMonitor::keyCode(const QKeyEvent& event)
{
    // Checked before the scan code, because a modifier key has a scan code too and would otherwise
    // be looked up like other keys.
    if (isModifierKey(event.key()))
        return std::nullopt;
    // The keycode names the physical key whatever the layout; synthetic events carry none.
    if (const auto scanCode = event.nativeScanCode(); scanCode > kXKeycodeOffset && scanCode < 0x10000)
        return keyCodeForEvdevCode(static_cast<std::uint16_t>(scanCode - kXKeycodeOffset));
    // Reached only when the scan code is out of range. A scan code within range settles the result
    // above, even if its lookup finds nothing.
    const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
    for (const auto& entry : kQtKeys) {
        if (entry.key == event.key() && entry.keypad == keypad)
            return entry.keyCode;
    }
    return std::nullopt;
}

// Each modifier is tested on its own, so Ctrl+Shift gives both bits. Other Qt flags, such as the
// keypad one, add nothing.
std::uint32_t ApplicationKeyMonitor::carbonModifiers(Qt::KeyboardModifiers modifiers)
{
    std::uint32_t bits = 0;
    if (modifiers & Qt::MetaModifier)
        bits |= kCarbonCommand;
    if (modifiers & Qt::AltModifier)
        bits |= kCarbonOption;
    if (modifiers & Qt::ControlModifier)
        bits |= kCarbonControl;
    if (modifiers & Qt::ShiftModifier)
        bits |= kCarbonShift;
    return bits;
}

bool ApplicationKeyMonitor::eventFilter(QObject* watched, QEvent* event)
{
    if (!handler_)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepted: the key goes on as a key press (which is swallowed below), no shortcut fires.
        event->accept();
        // Stops the event here, before the focused widget can see it.
        return true;
    }
    // Other events, key releases among them, go on to their receivers.
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    // Tests whether there is a code, not its value: 0 is a valid code, that of A. Auto-repeat
    // arrives as further key presses, so a held key is reported repeatedly.
    if (const auto code = keyCode(key)) {
        // Calling the member directly would let remove() destroy the function while it is still
        // running.
        auto handler = handler_; // the handler may remove the monitor
        handler(*code, carbonModifiers(key.modifiers()));
    }
    // Holds even if the handler has just removed the monitor, so the key that ends a recording
    // does not reach the focused widget.
    return true;
}

} // namespace tandrel
