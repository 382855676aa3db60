#pragma once

namespace tandrel {

// The settings window's tabs, in their order.
enum class SettingsTab { speakers, mixer, general, shortcuts, automation, permissions, support };

} // namespace tandrel
