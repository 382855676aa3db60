#pragma once

#include "ui/kit/CrossFade.h"

#include <QWidget>

#include <optional>

namespace tandrel {

// A symbol in a 30 × 30 rounded badge: tinted when highlighted and given a tint, else a faint
// primary fill with the symbol in the secondary colour. A new symbol given a motion cross-fades
// from the old one over the same fill (at once while not on screen). Main thread only.
class TandrelSettingsIconBadge final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ systemName)
public:
    TandrelSettingsIconBadge(const QString& systemName, std::optional<QColor> tint, bool isHighlighted,
                             QWidget* parent = nullptr);

    QString systemName() const { return systemName_; }
    void setSystemName(const QString& systemName, const std::optional<MotionCurve>& motion = std::nullopt);
    void setHighlighted(bool highlighted);
    const CrossFade& crossFade() const { return fade_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString systemName_;
    QString previousName_;
    std::optional<QColor> tint_;
    bool isHighlighted_;
    CrossFade fade_ {this};
};

} // namespace tandrel
