#pragma once

#include "ui/kit/KitButtonBase.h"
#include "ui/kit/KitPalette.h"

namespace tandrel {

// An icon button with an optional badge behind its symbol: the symbol at `iconSize`, semibold,
// in `foreground`, centred in `visualSize` over a circle or rounded rectangle of
// `badgeBackground`, inside a hit area of at least `hitTargetSize`. Main thread only.
class TandrelTouchIconButton final : public KitSymbolButton {
    Q_OBJECT
public:
    struct Options {
        qreal iconSize = 13;
        QColor foreground {}; // invalid: the primary colour
        std::optional<QColor> badgeBackground {};
        QSizeF visualSize { 24, 24 };
        bool isCircular = true;
        qreal cornerRadius = 0;
        qreal hitTargetSize = 0;
        std::optional<QString> accessibilityLabel {};
        // Colours of the window's palette, picked at each paint (they follow the scheme); each
        // over its fixed colour above.
        QColor (*paletteForeground)(const KitPalette&) = nullptr;
        QColor (*paletteBadge)(const KitPalette&) = nullptr;
    };

    TandrelTouchIconButton(const QString& systemName, Options options, std::function<void()> action,
                           QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Options options_;
};

} // namespace tandrel
