#pragma once

#include <QWidget>

#include <optional>

namespace tandrel {

struct KitPalette;
struct UiTraits;

// A symbol in a 30 × 30 rounded badge: tinted when highlighted and given a tint, else a faint
// primary fill with the symbol in the secondary colour. Main thread only.
class TandrelSettingsIconBadge final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ systemName)
public:
    TandrelSettingsIconBadge(const QString& systemName, std::optional<QColor> tint, bool isHighlighted,
                             QWidget* parent = nullptr);

    QString systemName() const { return systemName_; }
    void setHighlighted(bool highlighted);

    static void paint(QPainter& painter, const QRectF& rect, const QString& systemName,
                      const std::optional<QColor>& tint, bool isHighlighted, const UiTraits& traits,
                      const KitPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString systemName_;
    std::optional<QColor> tint_;
    bool isHighlighted_;
};

} // namespace tandrel
