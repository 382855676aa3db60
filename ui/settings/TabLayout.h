#pragma once

class QHBoxLayout;
class QWidget;

namespace tandrel {

// The gap between a row's title and its status line, designed as 2.5: layouts place whole pixels,
// so it is rounded (halves up) rather than cut to 2.
constexpr int kTextSpacing = 3;

// A horizontal layout on `owner` without margins.
QHBoxLayout* plainRow(QWidget* owner, int spacing);

} // namespace tandrel
