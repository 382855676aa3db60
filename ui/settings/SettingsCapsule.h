#pragma once

#include "ui/kit/CrossFade.h"
#include "ui/kit/Motion.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace tandrel {

struct KitPalette;

// A short label on a capsule in one tone: a status ("Granted" in green), a badge ("Measured").
// Colours are resolved when painting, so a scheme switch shows the new scheme's. Main thread only.
class SettingsCapsule final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
public:
    // neutral: primary fill at 0.08 under secondary text; the others fill with their own colour.
    enum class Tone { green, orange, neutral };

    struct Style {
        qreal fontSize = 10;
        int fontWeight = 600;
        qreal fillOpacity = 0.14; // of the tone's colour (not used by neutral)
        qreal dotSize = 0;        // a leading dot in the tone's colour, 4 before the text; 0: none
        qreal horizontalInset = 7;
        qreal verticalInset = 2;
    };

    SettingsCapsule(const QString& text, Tone tone, Style style, QWidget* parent = nullptr);

    QString text() const { return text_; }
    // With `motion`, the old text fades out as the new fades in and the width moves between theirs.
    void setText(const QString& text, const std::optional<MotionCurve>& motion = std::nullopt);
    Tone tone() const { return tone_; }
    // With `motion`, the colours move from the old tone's to the new one's on that curve.
    void setTone(Tone tone, const std::optional<MotionCurve>& motion = std::nullopt);
    // How far the colours have moved to the current tone (1 at rest).
    qreal toneProgress() const { return toneProgress_; }

    // The text's colour and the capsule's fill for a tone.
    static QColor foreground(Tone tone, const KitPalette& palette);
    QColor fill(const KitPalette& palette) const { return fill(tone_, palette); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont labelFont() const;
    QColor fill(Tone tone, const KitPalette& palette) const;
    qreal widthFor(const QString& text) const;

    QString text_;
    QString previousText_;
    CrossFade textFade_ {this};
    Tone tone_;
    Tone previousTone_;
    qreal toneProgress_ = 1;
    QPointer<MotionAnimation> toneMotion_;
    Style style_;
};

} // namespace tandrel
