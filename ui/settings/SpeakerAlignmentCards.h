#pragma once

#include "ui/kit/CrossFade.h"
#include "ui/settings/model/SpeakerAlignment.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tandrel {

class KitSymbol;
class KitText;
class SettingsCapsule;
class SettingsSpinner;
class SettingsView;
class TandrelButton;
class TandrelIsolatedLatencyReadoutCard;
class TandrelIsolatedManualDelaySection;
class TandrelSettingsToggleRow;

// One step of a running calibration on a capsule: active (accent, white dot), completed (green
// check) or idle (faint). Main thread only.
class CalibrationStepPill final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString title READ title)
public:
    explicit CalibrationStepPill(QWidget* parent = nullptr);

    QString title() const { return title_; }
    StepPillState state() const { return state_; }
    // With `motion`, the pill's old look fades out as the new one fades in.
    void show(const QString& title, StepPillState state, const std::optional<MotionCurve>& motion = std::nullopt);
    const CrossFade& crossFade() const { return fade_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        QString title;
        StepPillState state = StepPillState::idle;
    };
    static QFont titleFont(StepPillState state);
    static qreal widthOf(const Look& look);
    void paintLook(QPainter& painter, const Look& look) const;

    QString title_;
    StepPillState state_ = StepPillState::idle;
    Look previous_;
    CrossFade fade_ {this};
};

// A status box under a card's header: the progress box (four step pills, a spinner, the line
// below) or a line with its symbol, text and optional button, on a rounded fill of its tone.
// Hidden for StatusBoxKind::none. Main thread only.
class AlignmentStatusBox final : public QWidget {
    Q_OBJECT
public:
    explicit AlignmentStatusBox(std::function<void(AlignmentAction)> onAction, QWidget* parent = nullptr);

    void show(const StatusBox& box, const AcousticCalibrationPhase& phase);
    const StatusBox& box() const { return box_; }
    TandrelButton* button() const { return button_; }
    const std::vector<CalibrationStepPill*>& pills() const { return pills_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showContents(const StatusBox& box, const AcousticCalibrationPhase& phase);

    StatusBox box_;
    StatusBox drawn_; // the last box with contents: a box going out keeps showing them
    std::function<void(AlignmentAction)> onAction_;
    QWidget* progress_;
    std::vector<CalibrationStepPill*> pills_;
    KitText* progressText_;
    QWidget* line_;
    KitSymbol* symbol_;
    KitText* lineText_;
    TandrelButton* button_;
};

// The "Speaker Alignment" and "Total Latency" cards of the Speakers & Sync tab, refreshed from
// the coordinator. Main thread only.
class SpeakerAlignmentCards final : public QObject {
    Q_OBJECT
public:
    // `owner` holds the cards' widgets: the cards go with it.
    SpeakerAlignmentCards(SettingsView& view, QObject* owner);

    QWidget* alignmentCard() const { return alignmentCard_; }
    QWidget* latencyCard() const { return latencyCard_; }

    TandrelButton* syncButton() const { return syncButton_; }
    AlignmentStatusBox* syncStatus() const { return syncStatus_; }
    KitText* syncSubtitle() const { return syncSubtitle_; }
    TandrelSettingsToggleRow* popoverToggle() const { return popoverToggle_; }
    TandrelButton* measureButton() const { return measureButton_; }
    SettingsCapsule* measuredBadge() const { return measuredBadge_; }
    AlignmentStatusBox* latencyStatus() const { return latencyStatus_; }
    TandrelIsolatedLatencyReadoutCard* readout() const { return readout_; }
    bool copiedLatencyFeedback() const { return copiedLatencyFeedback_; }

    static constexpr std::chrono::milliseconds kCopiedFeedback {1800};

    void refresh();

private:
    void perform(AlignmentAction action);
    void copyMilliseconds(const QString& text);
    AlignmentInputs inputs() const;

    SettingsView& view_;
    QWidget* alignmentCard_;
    QWidget* latencyCard_;
    TandrelButton* syncButton_;
    KitText* syncSubtitle_;
    AlignmentStatusBox* syncStatus_;
    TandrelSettingsToggleRow* popoverToggle_;
    TandrelButton* measureButton_;
    SettingsCapsule* measuredBadge_;
    AlignmentStatusBox* latencyStatus_;
    TandrelIsolatedManualDelaySection* delaySection_;
    TandrelIsolatedLatencyReadoutCard* readout_;
    AlignmentButton syncAction_;
    AlignmentButton measureAction_;
    bool copiedLatencyFeedback_ = false;
};

} // namespace tandrel
