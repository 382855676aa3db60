#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;

namespace tandrel {

// A tap area of at least `minWidth` × `minHeight` around its content, which keeps its own size
// and sits where `alignment` puts it. When the content is a button, a press anywhere in the area
// works it as a press on the button would (down while held inside, clicked on release inside).
// The container takes the content as its child. Main thread only.
class TandrelTouchHitTarget final : public QWidget {
    Q_OBJECT
public:
    TandrelTouchHitTarget(QWidget* content, qreal minWidth, qreal minHeight,
                          Qt::Alignment alignment = Qt::AlignCenter, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QAbstractButton* button() const;

    QPointer<QWidget> content_;
    QSize minimum_;
    Qt::Alignment alignment_;
    bool pressing_ = false;
};

} // namespace tandrel
