#pragma once

#include "ui/kit/CrossFade.h"

#include <QWidget>

#include <optional>

namespace tandrel {

// A line of text (or a wrapping paragraph) in a font and a colour role of the kit's palette,
// repainted with the window's environment. A new text or font given a motion cross-fades from
// the old one while the size moves between theirs (at once while the text is not on screen).
// Main thread only.
class KitText final : public QWidget {
    Q_OBJECT
public:
    // Resolved from the palette at paint time, so a scheme switch repaints in the new colours.
    enum class Role { primary, secondary, red, orange, green, accent };

    KitText(const QString& text, const QFont& font, Role role, bool wraps = false, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text, const std::optional<MotionCurve>& motion = std::nullopt);
    void setRole(Role role);
    // The font the text is drawn in (QWidget::setFont does not change it).
    void setTextFont(const QFont& font, const std::optional<MotionCurve>& motion = std::nullopt);
    // The cross-fade from the text shown before the last change (at rest: progress 1).
    const CrossFade& crossFade() const { return fade_; }
    const QFont& textFont() const { return font_; }
    Role role() const { return role_; }
    // A colour of its own in place of the role's (red for "Muted"); none returns to the role.
    void setColor(std::optional<QColor> color);
    std::optional<QColor> color() const { return color_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wraps_; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Contents {
        QString text;
        QFont font;
    };
    void change(const Contents& next, const std::optional<MotionCurve>& motion);
    QSize sizeOf(const Contents& contents) const;
    int heightOf(const Contents& contents, int width) const;
    void paintContents(QPainter& painter, const Contents& contents) const;

    QString text_;
    QFont font_;
    Contents previous_;
    CrossFade fade_ {this};
    Role role_;
    std::optional<QColor> color_;
    bool wraps_;
};

} // namespace tandrel
