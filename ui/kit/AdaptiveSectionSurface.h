#pragma once

#include <QWidget>

namespace tandrel {

struct KitPalette;
struct UiTraits;

// The card behind a section: material with a faint veil; flat white (0.09 dark, 0.72 light)
// while the introduction snapshot is captured; the control background when transparency is
// reduced; a hairline border (the separator at 1.0 with increased contrast) drawn over the
// content. The card and its children are cut to its rounded rectangle (antialiased), so a child
// that reaches the edge keeps the corners round (a QGraphicsEffect; note that Qt renders a widget
// with an effect without its children when the widget itself is grabbed or rendered: grab an
// ancestor, as a window does). The caller's layout places the children. Main thread only.
class AdaptiveSectionSurface final : public QWidget {
    Q_OBJECT
public:
    explicit AdaptiveSectionSurface(qreal cornerRadius, QWidget* parent = nullptr);

    qreal cornerRadius() const { return cornerRadius_; }

    // The whole card, background and border, as drawn without children.
    static void paint(QPainter& painter, const QRectF& rect, qreal cornerRadius, const UiTraits& traits,
                      const KitPalette& palette);
    static void paintBackground(QPainter& painter, const QRectF& rect, qreal cornerRadius, const UiTraits& traits,
                                const KitPalette& palette);
    static void paintBorder(QPainter& painter, const QRectF& rect, qreal cornerRadius, const UiTraits& traits,
                            const KitPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal cornerRadius_;
};

} // namespace tandrel
