#pragma once

#include "ui/kit/ButtonStyle.h"
#include "ui/kit/KitButtonBase.h"

namespace tandrel {

// An icon-only button without a background: the symbol at `iconSize` (by default chosen by the
// control size), medium weight, in `tint`, centred in a hit area of at least `hitTargetSize`.
// A new symbol replaces the old one with a short cross-fade. Main thread only.
class TandrelBorderlessIconButton final : public KitButtonBase {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ systemName WRITE setSystemName)
public:
    struct Options {
        PlatformControlSize controlSize = PlatformControlSize::regular;
        std::optional<qreal> iconSize {}; // none: defaultBorderlessIconSize(controlSize)
        QColor tint {};
        qreal hitTargetSize = 0;
        std::optional<QString> accessibilityLabel {};
    };

    TandrelBorderlessIconButton(const QString& systemName, Options options, std::function<void()> action,
                                QWidget* parent = nullptr);

    QString systemName() const { return systemName_; }
    void setSystemName(const QString& systemName);
    qreal iconSize() const { return iconSize_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString systemName_;
    Options options_;
    qreal iconSize_;
};

} // namespace tandrel
