#pragma once

#include <QLineEdit>

namespace tandrel {

// A text field in the kit's colours for the window's scheme (control background, primary
// text, secondary placeholder). Main thread only.
class KitLineEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tandrel
