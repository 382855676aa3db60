#pragma once

#include <QWidget>

#include <functional>

class QLineEdit;

namespace tandrel {

class KitText;

// An integer field with a stepper and an optional unit: the field shows the value in the user's
// locale (grouping included) and stores what is typed as parsed, without clamping to the range;
// the stepper moves by `step` and keeps the value inside the range. Text that does not parse as
// an integer leaves the value alone and is put back when editing ends. `onChange` receives every
// new value; setValue() follows the owner's value. Main thread only.
class TandrelNumericStepperField final : public QWidget {
    Q_OBJECT
public:
    TandrelNumericStepperField(int value, int minimum, int maximum, int step, const QString& unitLabel,
                               std::function<void(int)> onChange, QWidget* parent = nullptr);

    int value() const { return value_; }
    void setValue(int value);
    void stepBy(int steps);

    QLineEdit* field() const { return field_; }
    KitText* unit() const { return unit_; }

private:
    void commitText();
    void change(int value);
    void showValue();

    int value_;
    int minimum_;
    int maximum_;
    int step_;
    std::function<void(int)> onChange_;
    QLineEdit* field_;
    KitText* unit_ = nullptr;
};

} // namespace tandrel
