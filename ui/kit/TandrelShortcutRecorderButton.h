#pragma once

#include "hotkeys/KeyCombo.h"

#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;

namespace tandrel {

class TandrelBorderlessIconButton;

// The control that records or clears one global shortcut: a capsule 30 high in a frame `width`
// wide and 38 high showing "Press keys…" on the accent fill while recording, else the
// combination, else "None" (12 semibold, padded 28 at each side); over its trailing end, only
// with a combination and not recording, a clear button (30 × 38, 2 from the edge). A click on
// the capsule calls `onToggleRecord`, one on the clear button `onClear`; the control never
// changes what it shows by itself: its owner answers with setState(). Main thread only.
class TandrelShortcutRecorderButton final : public QWidget {
    Q_OBJECT
public:
    enum class Look { recording, assigned, unassigned };

    TandrelShortcutRecorderButton(std::optional<KeyCombo> combo, bool isRecording, qreal width,
                                  std::function<void()> onToggleRecord, std::function<void()> onClear,
                                  QWidget* parent = nullptr);

    void setState(std::optional<KeyCombo> combo, bool isRecording);
    const std::optional<KeyCombo>& combo() const { return combo_; }
    bool isRecording() const { return isRecording_; }
    Look look() const;

    QAbstractButton* capsule() const { return capsule_; }
    TandrelBorderlessIconButton* clearButton() const { return clearButton_; }
    // The caption's widget: a KitText, or a TandrelKeyComboLabel with a combination.
    QWidget* caption() const { return caption_; }

private:
    void rebuildCaption();

    std::optional<KeyCombo> combo_;
    bool isRecording_;
    QAbstractButton* capsule_;
    TandrelBorderlessIconButton* clearButton_;
    QWidget* caption_ = nullptr;
};

} // namespace tandrel
