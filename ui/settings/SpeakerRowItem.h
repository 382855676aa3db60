#pragma once

#include "ui/settings/model/SpeakerChoices.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace tandrel {

class MotionAnimation;
class NativeRadioButton;
struct KitPalette;
struct UiTraits;

// One speaker in a channel column: an icon tile for its transport, the name (one line, cut at
// the end) over "Online"/"Offline", the transport and the other side's letter when that side
// holds it, and a radio at the trailing edge. A click anywhere, the radio included, runs
// `onSelect`; entering and leaving report the row's key. Main thread only.
class SpeakerRowItem final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName)
public:
    struct Callbacks {
        std::function<void()> onSelect;
        std::function<void(const std::string& key)> onEnter;
        std::function<void(const std::string& key)> onLeave;
    };

    SpeakerRowItem(StereoChannelSide side, SpeakerRowModel row, Callbacks callbacks, QWidget* parent = nullptr);

    const SpeakerRowModel& row() const { return row_; }
    // The same speaker's new flags (the key stays). A change of selection moves the row's
    // colours on a spring.
    void setRow(SpeakerRowModel row);
    qreal selectionProgress() const { return selectionProgress_; }
    QString symbolName() const;
    NativeRadioButton* radio() const { return radio_; }
    bool isHovered() const { return hovered_; }
    void setHovered(bool hovered);
    // The name as the row draws it at its width in the font of `weight`: one line, cut in the
    // middle when it does not fit (the tooltip has it whole).
    QString shownName(QFont::Weight weight = QFont::Medium) const;

    // Row background and border for a state.
    static QColor background(bool selected, bool hovered, const UiTraits& traits, const KitPalette& palette);
    static QColor border(bool selected, const UiTraits& traits, const KitPalette& palette);

    static constexpr int kTileSize = 28;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    StereoChannelSide side_;
    SpeakerRowModel row_;
    Callbacks callbacks_;
    NativeRadioButton* radio_;
    bool hovered_ = false;
    qreal hoverProgress_ = 0; // 0 resting, 1 highlighted
    QPointer<MotionAnimation> hoverMotion_;
    qreal selectionProgress_ = 0; // 0 not selected, 1 selected (a spring may pass 1 briefly)
    QPointer<MotionAnimation> selectionMotion_;
};

} // namespace tandrel
