#pragma once

#include <QFont>

namespace tandrel {

// The system font at a size in logical pixels (fractions kept): the windows' sizes are pixels,
// and Qt's points are a third larger at 96 dpi.
QFont kitFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);

} // namespace tandrel
