#pragma once

#include "hotkeys/MacMediaKey.h"

#include <QWidget>

#include <optional>

namespace tandrel {

// One media-key symbol (semibold, in the primary colour), optionally on a key cap: padded 5.5
// left and right and 2.5 above and below, on a 4.5-radius fill of the primary colour at 0.12
// (dark) or 0.08 (light) with a 0.5 inside border at 0.16 or 0.10. Main thread only.
class TandrelMediaKeyCap final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ systemName)
public:
    // The key's symbol, and its name as the accessibility label.
    TandrelMediaKeyCap(MacMediaKey key, qreal fontSize, bool showKeycapChrome, QWidget* parent = nullptr);
    TandrelMediaKeyCap(const QString& systemName, std::optional<QString> accessibilityLabel, qreal fontSize,
                       bool showKeycapChrome, QWidget* parent = nullptr);

    QString systemName() const { return systemName_; }
    qreal fontSize() const { return fontSize_; }
    bool showsKeycapChrome() const { return showKeycapChrome_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString systemName_;
    qreal fontSize_;
    bool showKeycapChrome_;
};

} // namespace tandrel
