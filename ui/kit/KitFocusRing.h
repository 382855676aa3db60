#pragma once

#include <QPointer>
#include <QWidget>

namespace tandrel {

// The ring around the control that has the keyboard's focus, for every control inside `host`
// (the kit's controls draw none of their own). It shows when focus arrives by the keyboard (Tab,
// Backtab, a shortcut) and goes when it leaves or a click moves it, but stays while a menu the
// control opened or another window has the focus; it follows the control as
// its page scrolls or its layout moves it. A widget with the property kOwnsFocusRing set true
// draws its own and gets none. Main thread only.
class KitFocusRing final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kOwnsFocusRing = "kitOwnsFocusRing";
    static constexpr qreal kWidth = 2;
    static constexpr qreal kGap = 1.5; // between the control and the ring's inner edge

    // Lays itself over `host` (its child, raised above the rest) and follows the focus.
    explicit KitFocusRing(QWidget* host);
    ~KitFocusRing() override;

    // The control the ring is around, or null while none shows.
    QWidget* target() const { return target_; }
    // The ring's outer edge in the host's coordinates (empty while none shows).
    QRectF ringRect() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow(QWidget* widget);
    void track(bool on);
    void place();

    QWidget* host_;
    QPointer<QWidget> target_;
    QList<QPointer<QWidget>> tracked_; // the target and its ancestors up to the host
};

} // namespace tandrel
