#pragma once

#include "ui/kit/Motion.h"
#include "ui/settings/model/AudioSourcesModel.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QHBoxLayout;

namespace tandrel {

class KitText;

// One row of "Audio Sources": the application's icon (or a symbol tile), the title and status
// line, and at the trailing end a radio button (single-source mode) or a small switch; at least
// 48 high on a rounded fill, the accent at 0.13 when selected. A click on the row or the radio
// calls `onSelect`; a switch flip calls `onToggle` with its new value. The row never changes its
// own state: the owner shows the same application's new state from the monitor, the selection's
// fill moving and a changed control fading in on the given curve. Main thread only.
class SettingsSourceRow final : public QWidget {
    Q_OBJECT
public:
    SettingsSourceRow(const AudioSourceRowModel& model, bool useRadioButton, std::function<void()> onSelect,
                      std::function<void(bool)> onToggle, QWidget* parent = nullptr);

    // The same application (the id stays) as the monitor now has it.
    void setModel(const AudioSourceRowModel& model, bool useRadioButton, const std::optional<MotionCurve>& motion);

    const AudioSourceRowModel& model() const { return model_; }
    // How far the selected fill is drawn (1 selected, 0 not; between while it moves).
    qreal selectionProgress() const { return selectionProgress_; }
    // The radio button or the switch.
    QAbstractButton* control() const { return control_; }
    // Whether the application's icon was drawn (else the tile).
    bool showsIcon() const { return !icon_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class IconSlot;
    void makeControl(bool useRadioButton);

    AudioSourceRowModel model_;
    std::function<void()> onSelect_;
    std::function<void(bool)> onToggle_;
    KitText* title_ = nullptr;
    KitText* line_ = nullptr;
    QWidget* dot_ = nullptr;
    QHBoxLayout* layout_ = nullptr;
    QAbstractButton* control_ = nullptr;
    bool usesRadio_ = false;
    QPixmap icon_;
    qreal selectionProgress_ = 0;
    QPointer<MotionAnimation> selectionMotion_;
};

} // namespace tandrel
