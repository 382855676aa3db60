#pragma once

class QHBoxLayout;
class QWidget;

namespace tandrel {

// A horizontal layout on `owner` without margins.
QHBoxLayout* plainRow(QWidget* owner, int spacing);

} // namespace tandrel
