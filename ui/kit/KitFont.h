#pragma once

#include <QFont>

namespace tandrel {

// The look of a font's letters: the system's, or rounded for small capsule tags.
enum class KitFontDesign { standard, rounded };

// The family drawn for the rounded design when it is installed (Debian's fonts-quicksand).
inline constexpr const char* kRoundedFontFamily = "Quicksand";

// The system font at a size in logical pixels (fractions kept): the windows' sizes are pixels,
// and Qt's points are a third larger at 96 dpi. The rounded design takes the rounded family and
// falls back on the system font where that family is missing.
QFont kitFont(qreal pixelSize, QFont::Weight weight = QFont::Normal, KitFontDesign design = KitFontDesign::standard);

} // namespace tandrel
