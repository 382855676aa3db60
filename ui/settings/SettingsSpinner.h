#pragma once

#include <QWidget>

class QTimer;

namespace tandrel {

// The small indeterminate progress indicator of the settings cards; it turns only while shown.
// Main thread only.
class SettingsSpinner final : public QWidget {
    Q_OBJECT
public:
    // `diameter` is the box; the spinner itself is the kit's mini one, centred.
    explicit SettingsSpinner(qreal diameter, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal phase_ = 0;
    QTimer* timer_;
};

} // namespace tandrel
