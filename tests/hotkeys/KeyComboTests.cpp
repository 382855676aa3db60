/*
 * Checks how a key code and its modifier bits become text, and how modifiers are translated
 * between the Carbon bits and the framework's flags. A key name is looked for in a fixed table
 * first, then in the keyboard layout, and last made from the code itself. Real layouts are loaded
 * so that the same code can be seen to give different letters.
 */
#include "hotkeys/FunctionKeyModifier.h"
#include "hotkeys/KeyCombo.h"
#include "platform/input/KeyModifiers.h"
#include "platform/input/XkbKeyLayout.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

TEST(KeyCombo, DisplayStrings)
{
    // 0x1B00 is 0x1000 + 0x800 + 0x200 + 0x100, and the symbols come out in that order: Control,
    // Option, Shift, Command.
    EXPECT_EQ((KeyCombo{0, 0x1B00}.modifierDisplayString()), "⌃⌥⇧⌘");
    EXPECT_EQ((KeyCombo{0, 0}.modifierDisplayString()), "");
    // A null layout is accepted, and Space comes from the table.
    EXPECT_EQ((KeyCombo{49, kCarbonControl | kCarbonOption}.displayString(nullptr)), "⌃⌥Space");
    EXPECT_EQ((KeyCombo{49, 4352}.displayString(nullptr)), "⌃⌘Space");
    EXPECT_EQ((KeyCombo{111, 0}.mediaKey()), MacMediaKey::volumeUp);
    EXPECT_EQ((KeyCombo{111, 0}.mediaSymbolName()), "speaker.wave.3.fill");
    EXPECT_EQ((KeyCombo{112, 0}.mediaKey()), std::nullopt);
}

TEST(KeyCombo, KeyNamesFromTheTableThenTheLayoutThenTheCode)
{
    const auto us = XkbKeyLayout::fromNames("us");
    const auto german = XkbKeyLayout::fromNames("de");
    // The layouts are used through raw pointers below, so a failed load has to end the test here.
    ASSERT_TRUE(us && german);
    // Key 103 has the same name with the German layout and with none, so the table wins. Key 6 is
    // Y in German, which only the layout can tell. Key 0 without a layout falls through to its
    // number, as do 105 and 52 with one.
    const struct {
        std::uint16_t keyCode;
        const KeyLayout* layout;
        const char* name;
    } cases[] = {
        {103, german.get(), "Vol -"}, {103, nullptr, "Vol -"}, {49, us.get(), "Space"}, {53, us.get(), "⎋"},
        {100, us.get(), "Play/Pause"}, {0, us.get(), "A"}, {6, german.get(), "Y"}, {41, german.get(), "Ö"},
        {0, nullptr, "Key(0)"}, {105, us.get(), "Key(105)"}, // F13 types nothing
        {52, us.get(), "Key(52)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyCombo::keyName(c.keyCode, c.layout), c.name) << c.keyCode;
}

TEST(KeyCombo, CarbonModifiersFromFrameworkFlags)
{
    EXPECT_EQ(KeyCombo::carbonModifiersFrom(kModifierCapsLock | kModifierCommand), 0x100U);
    EXPECT_EQ(KeyCombo::carbonModifiersFrom(kModifierCommand | kModifierOption | kModifierControl | kModifierShift),
              0x1B00U);
    // Flags with no Carbon counterpart are dropped, not passed through.
    EXPECT_EQ(KeyCombo::carbonModifiersFrom(kModifierFunction | kModifierNumericPad | kModifierCapsLock), 0U);
}

TEST(FunctionKeyModifier, TableAndRawValues)
{
    // Combined modifiers are the sum of their parts in both encodings: commandOption is 0x100 +
    // 0x800 = 0x900 and 0x100000 + 0x80000 = 0x180000.
    const struct {
        FunctionKeyModifier modifier;
        const char* raw;
        const char* symbol;
        std::uint32_t carbon;
        std::uint64_t ns;
    } rows[] = {
        {FunctionKeyModifier::command, "command", "⌘", 0x100, 0x100000},
        {FunctionKeyModifier::option, "option", "⌥", 0x800, 0x80000},
        {FunctionKeyModifier::control, "control", "⌃", 0x1000, 0x40000},
        {FunctionKeyModifier::commandOption, "commandOption", "⌥⌘", 0x900, 0x180000},
        {FunctionKeyModifier::commandControl, "commandControl", "⌃⌘", 0x1100, 0x140000},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(rawValue(row.modifier), row.raw);
        EXPECT_EQ(functionKeyModifierFromRawValue(row.raw), row.modifier);
        EXPECT_EQ(symbol(row.modifier), row.symbol);
        EXPECT_EQ(carbonFlags(row.modifier), row.carbon);
        EXPECT_EQ(nsModifierFlags(row.modifier), row.ns);
    }
    EXPECT_EQ(displayName(FunctionKeyModifier::command), "⌘ Command (Default)");
    EXPECT_EQ(functionKeyModifierFromRawValue("Command"), std::nullopt);
}

} // namespace
} // namespace tandrel
