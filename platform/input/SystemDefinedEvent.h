#pragma once

#include <cstdint>

namespace tandrel {

// A media key as the system reports it: type 14 (system-defined), subtype 8 (auxiliary control
// buttons); data1 holds the key type in bits 16-31, the key state in bits 8-15 (0x0A pressed,
// 0x0B released) and flags in bits 0-7.
struct SystemDefinedEvent {
    static constexpr std::int64_t kSystemDefinedType = 14;
    static constexpr std::int16_t kAuxControlButtonsSubtype = 8;
    static constexpr int kPressed = 0x0A;
    static constexpr int kReleased = 0x0B;
    // Key types.
    static constexpr int kSoundUp = 0;
    static constexpr int kSoundDown = 1;
    static constexpr int kMute = 7;
    static constexpr int kPlay = 16;

    std::int64_t type = kSystemDefinedType;
    std::int16_t subtype = kAuxControlButtonsSubtype;
    std::int64_t data1 = 0;
    std::uint64_t modifierFlags = 0; // framework flags (KeyModifiers.h) held with the key

    static SystemDefinedEvent mediaKey(int keyType, int keyState, std::uint64_t modifierFlags)
    {
        return {kSystemDefinedType, kAuxControlButtonsSubtype,
                (static_cast<std::int64_t>(keyType) << 16) | (static_cast<std::int64_t>(keyState) << 8), modifierFlags};
    }
    int keyType() const { return static_cast<int>((data1 >> 16) & 0xFFFF); }
    int keyState() const { return static_cast<int>((data1 >> 8) & 0xFF); }
    int keyFlags() const { return static_cast<int>(data1 & 0xFF); }

    bool operator==(const SystemDefinedEvent&) const = default;
};

} // namespace tandrel
