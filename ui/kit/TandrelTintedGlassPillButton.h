#pragma once

#include "ui/kit/ButtonStyle.h"
#include "ui/kit/KitButtonBase.h"
#include "ui/kit/TintedGlassPillStyle.h"

#include <functional>
#include <optional>

namespace tandrel {

// A capsule button: white on its tint (the tint at 0.88 on this desktop) or, untinted, the
// primary colour on the material; flat while the introduction snapshot is captured.
// The label is a spinner while busy, else the icon, then the title (kept even when empty). A new
// tint moves its colours from those shown along the curve it is given.
// Main thread only; `action` runs on the main thread when clicked.
class TandrelTintedGlassPillButton final : public KitButtonBase {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle)
    Q_PROPERTY(QString symbolName READ icon)
    Q_PROPERTY(bool isBusy READ isBusy WRITE setBusy)
public:
    struct Options {
        QString icon {};
        std::optional<QColor> tint {};
        TandrelControlSize size = TandrelControlSize::large;
        bool isBusy = false;
        qreal minTouchHeight = 0;
    };

    TandrelTintedGlassPillButton(const QString& title, Options options, std::function<void()> action,
                                 QWidget* parent = nullptr);

    QString title() const { return title_; }
    void setTitle(const QString& title);
    QString icon() const { return options_.icon; }
    bool isBusy() const { return options_.isBusy; }
    void setBusy(bool busy);
    // At once without a curve, under reduce motion or with motion off.
    void setTint(std::optional<QColor> tint, const std::optional<MotionCurve>& curve = std::nullopt);
    const Options& options() const { return options_; }
    // The colours painted now, part of the way from the old tint's while a new one moves in.
    PillColors shownColors() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void relabel(bool titleChanged);
    TintedGlassPillStyle pillStyle() const;

    QString title_;
    Options options_;
    PillColors tintFrom_;
    MotionProgress tintProgress_ {this};
};

} // namespace tandrel
