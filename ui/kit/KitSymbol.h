#pragma once

#include "ui/kit/CrossFade.h"
#include "ui/kit/SymbolIcon.h"

#include <QWidget>

namespace tandrel {

// One symbol standing alone in a line (a title's icon, a status mark), centred in a box of its
// size, in a colour role of the palette. A new symbol or role given a motion cross-fades from the
// old one (at once while not on screen). Main thread only.
class KitSymbol final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ systemName)
public:
    enum class Role { primary, secondary, accent, orange, green };

    KitSymbol(const QString& systemName, qreal size, SymbolIcon::Weight weight, Role role, QWidget* parent = nullptr);

    QString systemName() const { return systemName_; }
    void setSystemName(const QString& systemName, const std::optional<MotionCurve>& motion = std::nullopt);
    Role role() const { return role_; }
    void setRole(Role role, const std::optional<MotionCurve>& motion = std::nullopt);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        QString systemName;
        Role role;
    };
    void change(const Look& next, const std::optional<MotionCurve>& motion);
    void paintLook(QPainter& painter, const Look& look) const;

    QString systemName_;
    qreal size_;
    SymbolIcon::Weight weight_;
    Role role_;
    Look previous_;
    CrossFade fade_ {this};
};

} // namespace tandrel
