/*
 * Keeps one integer in step between a text field and two arrow buttons. Arrow clicks go through
 * stepBy(), which clamps, and finished edits through commitText(), which parses; both hand the
 * result to change(), the one place that calls the owner back. setValue() bypasses change(), so
 * the owner can write a value from inside the callback without being called again. Every path
 * rewrites the field through showValue().
 */
#include "ui/kit/TandrelNumericStepperField.h"

#include "ui/kit/KitFont.h"
#include "ui/kit/KitLineEdit.h"
#include "ui/kit/KitText.h"
#include "ui/kit/SymbolIcon.h"
#include "ui/kit/UiEnvironment.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include <limits>

namespace tandrel {

namespace {

// One half of the stepper: a small chevron button.
class StepArrow final : public QAbstractButton {
public:
    StepArrow(bool up, QWidget* parent) : QAbstractButton(parent), up_(up)
    {
        setFixedSize(13, 11);
        // A held arrow keeps emitting clicked, and so keeps stepping.
        setAutoRepeat(true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const UiTraits traits = UiEnvironment::traitsOf(this);
        const KitPalette palette = UiEnvironment::paletteOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isDown() ? withOpacity(palette.primary, 0.18)
                                  : (traits.isDark ? withOpacity(Qt::white, 0.16) : QColor(Qt::white)));
        painter.drawRoundedRect(QRectF(rect()), 3, 3);
        QPainterPath chevron;
        const QPointF c = QRectF(rect()).center();
        // The y axis points down: for the up arrow the ends lie 1.2 below the centre and the tip
        // 1.2 above it. A negative value turns the chevron over.
        const qreal dy = up_ ? 1.2 : -1.2;
        chevron.moveTo(c.x() - 2.8, c.y() + dy);
        chevron.lineTo(c.x(), c.y() - dy);
        chevron.lineTo(c.x() + 2.8, c.y() + dy);
        // With the brush left on, the open path would be filled as a triangle.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette.primary, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(chevron);
    }

private:
    bool up_;
};

} // namespace

TandrelNumericStepperField::TandrelNumericStepperField(int value, int minimum, int maximum, int step,
                                                       const QString& unitLabel, std::function<void(int)> onChange,
                                                       QWidget* parent)
    : QWidget(parent), value_(value), minimum_(minimum), maximum_(maximum), step_(step),
      onChange_(std::move(onChange)), field_(new KitLineEdit(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    field_->setFixedWidth(54);
    field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field_->setFont(kitFont(13));
    row->addWidget(field_);
    auto* arrows = new QVBoxLayout;
    arrows->setSpacing(0);
    auto* up = new StepArrow(true, this);
    auto* down = new StepArrow(false, this);
    arrows->addWidget(up);
    arrows->addWidget(down);
    row->addLayout(arrows);
    if (!unitLabel.isEmpty()) {
        unit_ = new KitText(unitLabel, kitFont(11, QFont::Medium), KitText::Role::secondary, false, this);
        row->addWidget(unit_);
    }
    row->addStretch();
    connect(up, &QAbstractButton::clicked, this, [this] { stepBy(1); });
    connect(down, &QAbstractButton::clicked, this, [this] { stepBy(-1); });
    // This signal can come on Return and again when the focus leaves. The second pass finds the
    // value unchanged, so the owner is not told twice.
    connect(field_, &QLineEdit::editingFinished, this, &TandrelNumericStepperField::commitText);
    showValue();
}

void TandrelNumericStepperField::setValue(int value)
{
    value_ = value;
    showValue();
}

void TandrelNumericStepperField::stepBy(int steps)
{
    // Computed in long long, because the sum may leave the range of int before it is clamped. With
    // a range of 0 to 100 and a step of 5, one step up from 98 gives 103 and is held at 100. The
    // clamp needs minimum_ to be no greater than maximum_.
    const long long moved = static_cast<long long>(value_) + static_cast<long long>(steps) * step_;
    change(static_cast<int>(std::clamp<long long>(moved, minimum_, maximum_)));
}

void TandrelNumericStepperField::commitText()
{
    bool ok = false;
    // Read with the same default locale that showValue() writes with, so its group separators
    // parse back. Empty text and numbers too large for an int fail as well, and restore the old
    // value.
    const int typed = QLocale().toInt(field_->text().trimmed(), &ok);
    if (!ok) {
        showValue();
        return;
    }
    change(typed);
}

void TandrelNumericStepperField::change(int value)
{
    const bool changed = value != value_;
    value_ = value;
    // Also done when the number is the same, so that a 7 typed with spaces around it returns to
    // its plain form.
    showValue();
    // Called last: value() already gives the new number, and a setValue() made inside the callback
    // is not overwritten afterwards.
    if (changed && onChange_)
        onChange_(value);
}

void TandrelNumericStepperField::showValue() { field_->setText(QLocale().toString(value_)); }

} // namespace tandrel
