#pragma once

#include "ui/kit/ButtonStyle.h"
#include "ui/kit/CrossFade.h"
#include "ui/kit/KitButtonBase.h"
#include "ui/kit/KitButtonStyle.h"

#include <functional>
#include <optional>
#include <utility>

namespace tandrel {

enum class ButtonRole { none, cancel, destructive };

// The kit's standard button: a colour role (variant), a drawing surface and a size decide its
// look through decideTandrelButton(). The label is the icon, or a mini spinner while busy or
// spinning, in a slot of the size's icon slot, then the title (left out when empty). Title, busy
// and spinning changes animate (0.22 s spring for the label, 0.28 s for the title's resize); a
// surface given a motion cross-fades from the old one as the size moves between the two.
// Main thread only; `action` runs on the main thread when the button is clicked.
class TandrelButton final : public KitButtonBase {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle)
    Q_PROPERTY(QString symbolName READ icon WRITE setIcon)
    Q_PROPERTY(bool isBusy READ isBusy WRITE setBusy)
    Q_PROPERTY(bool iconSpinning READ iconSpinning WRITE setIconSpinning)
public:
    struct Options {
        QString icon {};
        TandrelControlSize size = TandrelControlSize::regular;
        TandrelButtonVariant variant = TandrelButtonVariant::secondary;
        TandrelButtonSurface surface = TandrelButtonSurface::bordered;
        ButtonRole role = ButtonRole::none;
        bool iconSpinning = false;
        bool isBusy = false;
        std::optional<QColor> tint {}; // stored as customTint
        std::optional<qreal> minTouchTarget {};
    };

    TandrelButton(const QString& title, Options options, std::function<void()> action, QWidget* parent = nullptr);

    QString title() const { return title_; }
    void setTitle(const QString& title);
    QString icon() const { return options_.icon; }
    void setIcon(const QString& symbolName);
    bool isBusy() const { return options_.isBusy; }
    void setBusy(bool busy);
    bool iconSpinning() const { return options_.iconSpinning; }
    void setIconSpinning(bool spinning);
    void setVariant(TandrelButtonVariant variant);
    void setSize(TandrelControlSize size);
    void setSurface(TandrelButtonSurface surface, const std::optional<MotionCurve>& motion = std::nullopt);
    void setCustomTint(std::optional<QColor> tint);

    const Options& options() const { return options_; }
    TandrelButtonDecision decision() const { return decisionFor(options_.surface); }
    const CrossFade& surfaceFade() const { return surfaceFade_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TandrelButtonDecision decisionFor(TandrelButtonSurface surface) const;
    // The style of the bordered and adaptive glass surfaces; none for the pill and borderless.
    std::optional<KitButtonStyle> bezelStyle(TandrelButtonSurface surface) const;
    QSizeF sizeOn(TandrelButtonSurface surface) const;
    // Paints the surface's background; answers the label's colour and where it sits.
    std::pair<QColor, QRectF> paintSurface(QPainter& painter, TandrelButtonSurface surface) const;
    ButtonLabel makeLabel() const;
    void relabel(bool titleChanged);

    QString title_;
    Options options_;
    TandrelButtonSurface previousSurface_;
    CrossFade surfaceFade_ {this};
};

} // namespace tandrel
