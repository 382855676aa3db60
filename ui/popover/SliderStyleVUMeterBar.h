#pragma once

#include <QWidget>

class QVariantAnimation;

namespace tandrel {

// A level meter drawn like a slider track with a filled part: a capsule track and, while active
// above 0.005, an accent fill at least 4 wide whose width springs (mass 1, stiffness 260,
// damping 24) to the level. Not placed by any screen at present. Main thread only.
class SliderStyleVUMeterBar final : public QWidget {
public:
    SliderStyleVUMeterBar(float level, bool isActive, QWidget* parent = nullptr);

    void setLevel(float level, bool isActive);
    // The fill's width as drawn now; none while only the track shows.
    std::optional<double> fillWidth() const;

    QSize sizeHint() const override { return {100, 5}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float level_;
    bool isActive_;
    qreal shownLevel_; // min(level, 1), following the spring
    QVariantAnimation* motion_ = nullptr;
};

} // namespace tandrel
