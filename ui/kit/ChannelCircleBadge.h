#pragma once

#include <QWidget>

namespace tandrel {

// The round channel badge ("L" or "R") of the speaker columns and the balance row: a grey disc
// with a hairline border and the letter centred on its ink, greys following the colour scheme.
// Exactly `size` × `size`. Main thread only.
class ChannelCircleBadge final : public QWidget {
    Q_OBJECT
public:
    ChannelCircleBadge(const QString& letter, qreal size, QWidget* parent = nullptr);

    QString letter() const { return letter_; }
    qreal glyphFontSize() const { return size_ * 0.53; }

    QSize sizeHint() const override;

    // Draws the badge into `rect` (size × size) for a colour scheme.
    static void paint(QPainter& painter, const QRectF& rect, const QString& letter, bool isDark);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString letter_;
    qreal size_;
};

} // namespace tandrel
