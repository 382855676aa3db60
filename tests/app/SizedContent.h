#pragma once

#include <QWidget>

namespace tandrel::testing {

// A popover content whose preferred size grows with its minimum size, as a view's layout does.
class SizedContent final : public QWidget {
public:
    SizedContent() { setObjectName(QStringLiteral("content")); }
    QSize sizeHint() const override { return minimumSize().expandedTo(QSize(372, 420)); }
};

} // namespace tandrel::testing
