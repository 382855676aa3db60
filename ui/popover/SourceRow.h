#pragma once

#include "ui/kit/CrossFade.h"
#include "ui/popover/PopoverContext.h"
#include "ui/popover/TwoStateFade.h"
#include "ui/popover/model/SourceCardModel.h"

#include <QAbstractButton>
#include <QIcon>
#include <QWidget>

#include <functional>

class QPainter;

namespace tandrel {

class NativeRadioButton;
class TandrelSwitch;

// The clickable part of a source row: icon (or its tile), name and status line.
class SourceRowButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit SourceRowButton(QWidget* parent = nullptr);
    void setModel(const SourceRowModel& model, const std::optional<MotionCurve>& selectionMotion);
    const SourceRowModel& model() const { return model_; }
    // How opaque the status line `text` is drawn now, with its row's title: 1 at rest, 0 not shown.
    qreal statusOpacity(const std::string& text) const;
    // Whether an icon was found for the application; the tile is drawn otherwise.
    bool hasIcon() const { return !icon_.isNull(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The title and the status line of `model`, each at its own opacity.
    void paintTexts(QPainter& painter, const SourceRowModel& model, qreal left, qreal titleOpacity,
                    qreal statusOpacity) const;
    // How far the new title and status line have come in (1 when they did not change).
    qreal titleFade() const;
    qreal statusFade() const;

    SourceRowModel model_;
    QIcon icon_;
    TwoStateFade selection_ {this}; // the tile's colours
    // A new title weight or status line cross-fades with the old one, which `fadingTexts_` keeps.
    SourceRowModel fadingTexts_;
    CrossFade textsFade_ {this};
};

// One row of the audio source card: the row button and a radio button (single-source mode) or a
// switch, on a rounded fill that follows selection (along the card's motion) and hover (easing
// out). When the mode changes, the new control fades in over the old one as that fades out. The
// row draws and takes the pointer inside its contents rect only: a top margin is a gap.
// Main thread only.
class SourceRow final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onSelectRow;
        std::function<void(bool)> onToggleSwitch;
        std::function<void(bool entered)> onHoverChanged;
    };

    explicit SourceRow(QWidget* parent = nullptr);
    // The actions may hold the row: it keeps them.
    void setActions(Actions actions) { actions_ = std::move(actions); }

    // `motion` moves the selection and a change of control; the first model lands at once.
    void setModel(const SourceRowModel& model, bool useRadioButton, bool isHovered,
                  const std::optional<MotionCurve>& motion);
    const SourceRowModel& model() const { return button_->model(); }
    SourceRowButton* rowButton() const { return button_; }
    NativeRadioButton* radioButton() const { return radio_; }
    TandrelSwitch* switchControl() const { return switch_; }
    bool isHovered() const { return hover_.isOn(); }
    // The row's fill painted now.
    QColor shownFill() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Actions actions_;
    SourceRowButton* button_;
    QWidget* radioFrame_;
    NativeRadioButton* radio_;
    QWidget* switchFrame_;
    TandrelSwitch* switch_;
    TwoStateFade hover_ {this};
    TwoStateFade selection_ {this};
    KeyedValue<bool> usesRadioButton_;
};

} // namespace tandrel
