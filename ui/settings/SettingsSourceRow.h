#pragma once

#include "ui/settings/model/AudioSourcesModel.h"

#include <QWidget>

#include <functional>

class QAbstractButton;

namespace tandrel {

// One row of "Audio Sources": the application's icon (or a symbol tile), the title and status
// line, and at the trailing end a radio button (single-source mode) or a small switch; at least
// 48 high on a rounded fill, the accent at 0.13 when selected. A click on the row or the radio
// calls `onSelect`; a switch flip calls `onToggle` with its new value. The row never changes its
// own state: the owner rebuilds it from the monitor. Main thread only.
class SettingsSourceRow final : public QWidget {
    Q_OBJECT
public:
    SettingsSourceRow(const AudioSourceRowModel& model, bool useRadioButton, std::function<void()> onSelect,
                      std::function<void(bool)> onToggle, QWidget* parent = nullptr);

    const AudioSourceRowModel& model() const { return model_; }
    // The radio button or the switch.
    QAbstractButton* control() const { return control_; }
    // Whether the application's icon was drawn (else the tile).
    bool showsIcon() const { return !icon_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class IconSlot;

    AudioSourceRowModel model_;
    std::function<void()> onSelect_;
    QAbstractButton* control_;
    QPixmap icon_;
};

} // namespace tandrel
