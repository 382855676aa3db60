#pragma once

#include <QWidget>

#include <optional>

namespace tandrel {

// A line of text (or a wrapping paragraph) in a font and a colour role of the kit's palette,
// repainted with the window's environment. Main thread only.
class KitText final : public QWidget {
    Q_OBJECT
public:
    // Resolved from the palette at paint time, so a scheme switch repaints in the new colours.
    enum class Role { primary, secondary, red, orange, green };

    KitText(const QString& text, const QFont& font, Role role, bool wraps = false, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    void setRole(Role role);
    // The font the text is drawn in (QWidget::setFont does not change it).
    void setTextFont(const QFont& font);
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
    QString text_;
    QFont font_;
    Role role_;
    std::optional<QColor> color_;
    bool wraps_;
};

} // namespace tandrel
