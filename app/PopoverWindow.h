#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>

namespace tandrel {

// The popover: a frameless popup under the tray icon that closes when the user clicks elsewhere.
// It opens at the content size 372 × 420 and then follows its content's size hint where the
// content gives one. Main thread only.
class PopoverWindow final : public QWidget {
public:
    static constexpr QSize kContentSize {372, 420};
    // The corner radius the introduction's halo and reveal give the popover, published as the
    // Qt property "cornerRadius".
    static constexpr double kCornerRadius = 12;

    explicit PopoverWindow(std::unique_ptr<QWidget> content);

    // Shows the popover under `anchor` (the tray icon's global geometry), or at the cursor when
    // the anchor is empty (a tray that does not tell where its icons are).
    void showFrom(const QRect& anchor);

    // Every way the popover goes away: a click elsewhere, Escape, hide().
    std::function<void()> onClosed;

    // Where the popover's top-left corner goes: centred under the anchor, above it when there is
    // no room below, kept on the screen's available area.
    static QPoint placement(const QRect& anchor, const QSize& size, const QRect& screenArea);

protected:
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followContentSize();

    QWidget* content_;
};

} // namespace tandrel
