#pragma once

#include <QWidget>

namespace tandrel {

struct KitPalette;
struct UiTraits;

// The card behind a section: material with a faint veil; flat white (0.09 dark, 0.72 light)
// while the introduction snapshot is captured; the control background when transparency is
// reduced; a hairline border (the separator at 1.0 with increased contrast) drawn over the
// content. The card and its children are cut to its rounded rectangle, so a child that reaches
// the edge keeps the corners round. The cut is a widget mask: it works inside content that
// fades through an effect of its own (nested QGraphicsEffects do not), and it is not
// antialiased, so it keeps every pixel the shape touches: the card's own fill and border stay
// smooth, a child's opaque corner shows pixel steps under the hairline. The caller's layout
// places the children. Main thread only.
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

    // Every pixel that the rounded rectangle of `size` touches.
    static QRegion roundedRegion(const QSize& size, qreal cornerRadius);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    qreal cornerRadius_;
    QWidget* border_ = nullptr; // the hairline over the children, kept on top
};

} // namespace tandrel
