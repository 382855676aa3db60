#pragma once

#include <QRgb>

#include <cstdint>

namespace tandrel {

// `top` over `bottom`, both premultiplied, each channel rounded as Qt's raster engine does.
inline QRgb premultipliedOver(QRgb top, QRgb bottom)
{
    const std::uint32_t keep = 255 - std::uint32_t(qAlpha(top));
    // Two channels at a time, one in each 16-bit half: x·keep/255, rounded.
    const auto scale = [keep](std::uint32_t x) {
        std::uint32_t t = (x & 0xff00ffu) * keep;
        t = (t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8;
        return t & 0xff00ffu;
    };
    return top + (scale(bottom) | (scale(bottom >> 8) << 8));
}

} // namespace tandrel
