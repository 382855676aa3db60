#pragma once

#include "ui/kit/ButtonStyle.h"
#include "ui/kit/KitButtonBase.h"
#include "ui/kit/KitPalette.h"

namespace tandrel {

// An icon-only button without a background: the symbol at `iconSize` (by default chosen by the
// control size), medium weight, in `tint`, centred in a hit area of at least `hitTargetSize`.
// Main thread only.
class TandrelBorderlessIconButton final : public KitSymbolButton {
    Q_OBJECT
public:
    struct Options {
        PlatformControlSize controlSize = PlatformControlSize::regular;
        std::optional<qreal> iconSize {}; // none: defaultBorderlessIconSize(controlSize)
        QColor tint {};                   // invalid: the accent colour
        // A colour of the window's palette, picked at each paint (it follows the scheme); over `tint`.
        QColor (*paletteTint)(const KitPalette&) = nullptr;
        qreal hitTargetSize = 0;
        std::optional<QString> accessibilityLabel {};
    };

    TandrelBorderlessIconButton(const QString& systemName, Options options, std::function<void()> action,
                                QWidget* parent = nullptr);

    qreal iconSize() const { return iconSize_; }
    void setPaletteTint(QColor (*paletteTint)(const KitPalette&));
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Options options_;
    qreal iconSize_;
};

} // namespace tandrel
