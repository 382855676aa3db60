#pragma once

#include "core/AirPlaySpeaker.h"
#include "ui/popover/ColorMotion.h"
#include "ui/popover/TwoStateFade.h"
#include "ui/popover/PopoverContext.h"
#include "ui/popover/model/PopoverTint.h"

#include <QAbstractButton>

#include <optional>

class QMenu;

namespace tandrel {

class DisplayLinkVUMeterBar;

// The speaker pill: channel badge, the speaker's name, a state dot and the pull-down chevron on
// a rounded fill that brightens while hovered (easing out over 0.14 s); at least 38 high. The dot
// moves to a new state along the card's motion. A click opens the column's menu. Main thread only.
class SpeakerPill final : public QAbstractButton {
    Q_OBJECT
public:
    SpeakerPill(QString badgeLetter, QWidget* parent = nullptr);

    // `name` stands for the title where the whole title does not fit: the speaker's own name,
    // without the transport that the title adds.
    void setContents(const QString& title, const QString& name, bool hasSpeaker, Tint dot, bool isHovered,
                     const std::optional<MotionCurve>& dotMotion);
    QString title() const { return title_; }
    bool hasSpeaker() const { return hasSpeaker_; }
    Tint dot() const { return dot_.targets()[0]; }
    // The dot's colour painted now.
    QColor shownDot() const { return dot_.color(0); }
    bool isHovered() const { return hover_.isOn(); }
    // Told when the pointer enters (true) or leaves (false).
    std::function<void(bool)> onHoverChanged;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString badgeLetter_;
    QString title_;
    QString name_;
    bool hasSpeaker_ = false;
    TwoStateFade hover_ {this};
    ColorMotion dot_;
};

// One channel's column of the hero card: the side's level meter above its speaker pill. The menu
// assigns, swaps or clears the side and restarts a running stream once. Main thread only.
class SpeakerColumn final : public QWidget {
    Q_OBJECT
public:
    SpeakerColumn(PopoverContext& context, StereoChannelSide side, QWidget* parent = nullptr);

    // Takes the coordinator's values as they stand; a new state dot moves along `motion`.
    void render(const std::optional<MotionCurve>& motion);
    // The menu as it would open now; its actions carry the ids shown in it. The caller owns it.
    QMenu* buildMenu();

    SpeakerPill* pill() const { return pill_; }
    DisplayLinkVUMeterBar* meter() const { return meter_; }
    StereoChannelSide side() const { return side_; }

private:
    std::optional<AirPlaySpeaker> selectedSpeaker() const;
    void restartIfStreaming();

    PopoverContext& context_;
    StereoChannelSide side_;
    DisplayLinkVUMeterBar* meter_;
    SpeakerPill* pill_;
};

} // namespace tandrel
