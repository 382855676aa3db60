#pragma once

#include <QAbstractButton>

namespace tandrel {

// The platform's switch at the small control size: a 26 × 15 capsule, accent when on, with a
// white knob. Checkable; toggled() reports the user's changes. Main thread only.
class TandrelSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit TandrelSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(26, 15); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tandrel
