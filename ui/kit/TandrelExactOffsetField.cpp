/*
 * Lets the user type or nudge an exact delay in milliseconds and keeps the text in step with the
 * processor's value. Edits go through handOn() to a callback that writes to the processor, whose
 * subscription comes back through syncToValue(). The editing flag and the last synced value break
 * that loop, so a number being typed is not reformatted by its own echo.
 */
#include "ui/kit/TandrelExactOffsetField.h"

#include "capture/DSPProcessor.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitText.h"

#include <QHBoxLayout>
#include <QKeyEvent>

#include <cmath>

namespace tandrel {

namespace {

constexpr float kSameValueMs = 0.001f;

QString format(float value) { return QString::fromStdString(ExactOffsetText::formatMs(value)); }

std::string normalisedText(const QLineEdit& field) { return ExactOffsetText::normalise(field.text().toStdString()); }

} // namespace

ExactOffsetLineEdit::ExactOffsetLineEdit(float valueMs, ExactOffsetText::Range range,
                                         std::function<void(float)> onCommitLive, QWidget* parent)
    : KitLineEdit(parent), range_(range), onCommitLive_(std::move(onCommitLive)), lastSyncedValue_(valueMs)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFont(kitFont(12, QFont::DemiBold));
    setPlaceholderText("0");
    setText(format(valueMs));
    // textEdited is emitted for the user's edits but not for setText(), so reformatting the text
    // does not run liveEdit() again.
    connect(this, &QLineEdit::textEdited, this, &ExactOffsetLineEdit::liveEdit);
    connect(this, &QLineEdit::editingFinished, this, &ExactOffsetLineEdit::commitAndFormat);
}

void ExactOffsetLineEdit::syncToValue(float valueMs)
{
    // Without focus a new value is always taken up. With focus and 12 last synced, 12.0004 counts
    // as an echo and is ignored, while 12.5 replaces the text.
    if (hasFocus() && (isEditingInternally_ || std::abs(lastSyncedValue_ - valueMs) <= kSameValueMs))
        return;
    const QString text = format(valueMs);
    // setText() moves the cursor and clears the undo history even when the text is equal, hence
    // the comparison.
    if (text != this->text())
        setText(text);
    lastSyncedValue_ = valueMs;
}

void ExactOffsetLineEdit::handOn(float value, const QString* text)
{
    // The flag and the value are set before the callback, since the write may call syncToValue()
    // before it returns.
    isEditingInternally_ = true;
    lastSyncedValue_ = value;
    if (text)
        setText(*text);
    if (onCommitLive_)
        onCommitLive_(value);
    isEditingInternally_ = false;
}

void ExactOffsetLineEdit::liveEdit()
{
    const std::string text = normalisedText(*this);
    if (ExactOffsetText::isIncompleteWhileTyping(text))
        return;
    const std::optional<float> value = ExactOffsetText::parse(text);
    // Text that does not parse hands nothing on, and the last value stays in force until the edit
    // ends.
    if (!value)
        return;
    handOn(ExactOffsetText::clamp(*value, range_), nullptr); // the text stays as typed
}

void ExactOffsetLineEdit::commitAndFormat()
{
    const std::string text = normalisedText(*this);
    float value = 0;
    // Text that counts as incomplete on commit gives 0; other text that does not parse falls back
    // to the last synced value.
    if (!ExactOffsetText::isIncompleteOnCommit(text)) {
        const std::optional<float> parsed = ExactOffsetText::parse(text);
        value = parsed ? ExactOffsetText::clamp(*parsed, range_) : lastSyncedValue_;
    }
    const QString formatted = format(value);
    handOn(value, &formatted);
}

void ExactOffsetLineEdit::nudge(float delta)
{
    const std::optional<float> typed = ExactOffsetText::parse(normalisedText(*this));
    // Starts from the typed text if it parses. Clamping before the step matters: with a range
    // ending at 100 and 250 typed, one step down gives 99, whereas clamping only the result would
    // give 100.
    const float base = typed ? ExactOffsetText::clamp(*typed, range_) : lastSyncedValue_;
    const float value = ExactOffsetText::clamp(base + delta, range_);
    const QString formatted = format(value);
    handOn(value, &formatted);
    setCursorPosition(int(formatted.size()));
}

void ExactOffsetLineEdit::keyPressEvent(QKeyEvent* event)
{
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    switch (event->key()) {
    case Qt::Key_Up:
        nudge(shift ? 10.0f : 1.0f);
        return;
    case Qt::Key_Down:
        nudge(shift ? -10.0f : -1.0f);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        commitAndFormat();
        clearFocus(); // a second commit on the focus loss changes nothing
        return;
    case Qt::Key_Escape:
        // Complete numbers typed so far have already moved lastSyncedValue_, so this discards
        // unfinished or unreadable text and does not go back to the value before the edit.
        setText(format(lastSyncedValue_));
        commitAndFormat(); // the end of the edit commits that text
        clearFocus();
        return;
    default:
        KitLineEdit::keyPressEvent(event);
    }
}

TandrelExactOffsetField::TandrelExactOffsetField(std::weak_ptr<DSPProcessor> dsp, ExactOffsetText::Range range,
                                                 int fieldWidth, QWidget* parent)
    : QWidget(parent), dsp_(std::move(dsp))
{
    // Held only while constructing. If the processor is already gone, the field starts at 0 and
    // subscribes to nothing.
    const auto processor = dsp_.lock();
    field_ = new ExactOffsetLineEdit(processor ? processor->interSpeakerDelayMs.get() : 0.0f, range,
                                     [this](float value) {
                                         const auto target = dsp_.lock();
                                         // Leaves the processor alone when the difference is
                                         // within the tolerance, as on the repeated commit at
                                         // focus loss.
                                         if (target && std::abs(target->interSpeakerDelayMs.get() - value) > kSameValueMs)
                                             target->interSpeakerDelayMs = value;
                                     },
                                     this);
    field_->setFixedSize(fieldWidth, 24);
    // field_ has to exist before this, because the handler uses it.
    if (processor)
        delaySubscription_ = processor->interSpeakerDelayMs.subscribe([this](float value) { field_->syncToValue(value); });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(field_, 0, Qt::AlignVCenter);
    row->addWidget(new KitText("ms", kitFont(11.5, QFont::Medium), KitText::Role::secondary, false, this), 0,
                   Qt::AlignVCenter);
    setMinimumHeight(34);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

} // namespace tandrel
