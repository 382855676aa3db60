#pragma once

#include <QRadioButton>

#include <functional>

namespace tandrel {

// A radio button whose state only its owner sets: a click runs `action` (also on a button that
// is already selected) and leaves the state alone until setSelected() follows the model.
// Not auto-exclusive: the owner's `isSelected` decides which one is on. Main thread only.
class NativeRadioButton final : public QRadioButton {
    Q_OBJECT
public:
    NativeRadioButton(const QString& title, bool isSelected, std::function<void()> action, QWidget* parent = nullptr);

    void setSelected(bool selected) { setChecked(selected); }
    // Replaces the action: a click always runs the latest one.
    void setAction(std::function<void()> action) { action_ = std::move(action); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void nextCheckState() override {}
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> action_;
};

} // namespace tandrel
