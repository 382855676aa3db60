#pragma once

#include "core/StreamTopologyState.h"
#include "ui/kit/LevelMeterSmoother.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tandrel {

class DSPProcessor;
class FrameClock;

// A thin bar, 5 high, showing one channel's level: a rounded track (white 0.18 dark, black 0.14
// light) and a fill from the accent to the accent at 0.8, its width following the smoothed level
// once per frame. The frame clock runs only while the bar is shown (its ancestors too) and is
// active or still shows a level above 0.004, so an idle meter costs nothing. `levelProvider` is
// called once per frame. Main thread only.
class DisplayLinkVUMeterBar final : public QWidget {
    Q_OBJECT
public:
    using LevelProvider = std::function<float()>;

    DisplayLinkVUMeterBar(bool isActive, std::optional<QColor> accentColor, LevelProvider levelProvider,
                          QWidget* parent = nullptr);
    // The DSP's meter of one channel, the DSP held weakly: its raw level, or the level scaled to
    // the speakers' volume when `scaleToSpeakerVolume` or the DSP's own setting asks for it. A
    // DSP that is gone reads 0 and counts as inactive.
    DisplayLinkVUMeterBar(std::weak_ptr<DSPProcessor> dsp, StereoChannelSide channel, bool isActive,
                          std::optional<QColor> accentColor, bool scaleToSpeakerVolume, QWidget* parent = nullptr);
    ~DisplayLinkVUMeterBar() override;

    static LevelProvider dspLevel(std::weak_ptr<DSPProcessor> dsp, StereoChannelSide channel, bool scaleToSpeakerVolume);

    void updateConfiguration(bool isActive, std::optional<QColor> accentColor, LevelProvider levelProvider);

    float smoothedLevel() const { return smoother_.smoothedLevel; }
    bool isClockRunning() const;
    // The fill's width as last laid out; none while hidden.
    std::optional<double> renderedFillWidth() const;
    // Layouts of the fill that reached the screen (a change of 0.05 or less does not).
    int fillLayoutCount() const { return fillLayoutCount_; }

    QSize sizeHint() const override { return QSize(100, 5); }
    QSize minimumSizeHint() const override { return QSize(5, 5); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // The window's minimising and restoring: its show and hide events may come before the state.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Tick;

    bool effectiveActive() const;
    void stepDisplayLink(const FrameTime& frame);
    void applyMeterGeometry(bool force);
    void syncDisplayLinkState();
    void stopDisplayLink();

    FrameClock& clock_;
    std::shared_ptr<Tick> tick_; // the clock's client; the clock holds it weakly
    QPointer<QWidget> watchedWindow_;
    bool isActive_ = false;
    std::optional<QColor> customAccentColor_;
    LevelProvider levelProvider_ = [] { return 0.0f; };
    // Set by the DSP form: a DSP that is gone leaves the meter inactive.
    std::optional<std::weak_ptr<DSPProcessor>> dsp_;
    LevelMeterSmoother smoother_;
    double lastRenderedWidth_ = -1;
    bool lastRenderedHidden_ = true;
    int fillLayoutCount_ = 0;
};

} // namespace tandrel
