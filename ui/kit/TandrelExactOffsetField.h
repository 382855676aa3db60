#pragma once

#include "core/Published.h"
#include "ui/kit/ExactOffsetText.h"
#include "ui/kit/KitLineEdit.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace tandrel {

class DSPProcessor;

// The text field of the exact delay entry. Typing hands every complete number on at once
// (clamped) and leaves the text as typed; ending the edit (Return, focus loss, Escape) commits:
// the text is reformatted, or put back when it does not parse. Up and down nudge by 1 ms, with
// Shift by 10. A new value from elsewhere replaces the text, also mid-edit, unless it is the
// value the typing itself produced (within 0.001). Main thread only.
class ExactOffsetLineEdit final : public KitLineEdit {
    Q_OBJECT
public:
    ExactOffsetLineEdit(float valueMs, ExactOffsetText::Range range, std::function<void(float)> onCommitLive,
                        QWidget* parent = nullptr);

    // The value to show has become `valueMs`.
    void syncToValue(float valueMs);
    float lastSyncedValue() const { return lastSyncedValue_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void liveEdit();
    void commitAndFormat();
    void nudge(float delta);
    // Shows `text` (when given) and hands `value` on, without taking the result for a change
    // made elsewhere.
    void handOn(float value, const QString* text);

    ExactOffsetText::Range range_;
    std::function<void(float)> onCommitLive_;
    float lastSyncedValue_;
    bool isEditingInternally_ = false;
};

// The exact delay entry next to the delay slider: the field (`fieldWidth` × 24, right-aligned,
// 12 semibold, at least 34 high) and "ms". It shows the DSP's inter-speaker delay and writes it
// through the DSP's setter when a value differs from it by more than 0.001 ms. The DSP is held
// weakly; once it is gone the field writes nothing. Main thread only.
class TandrelExactOffsetField final : public QWidget {
    Q_OBJECT
public:
    TandrelExactOffsetField(std::weak_ptr<DSPProcessor> dsp, ExactOffsetText::Range range, int fieldWidth,
                            QWidget* parent = nullptr);

    ExactOffsetLineEdit* field() const { return field_; }

private:
    std::weak_ptr<DSPProcessor> dsp_;
    ExactOffsetLineEdit* field_;
    Subscription delaySubscription_;
};

} // namespace tandrel
