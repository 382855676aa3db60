#pragma once

#include "ui/kit/SymbolIcon.h"

#include <QWidget>

namespace tandrel {

// One symbol standing alone in a line (a title's icon, a status mark), centred in a box of its
// size, in a colour role of the palette. Main thread only.
class KitSymbol final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ systemName)
public:
    enum class Role { primary, secondary, accent, orange, green };

    KitSymbol(const QString& systemName, qreal size, SymbolIcon::Weight weight, Role role, QWidget* parent = nullptr);

    QString systemName() const { return systemName_; }
    void setSystemName(const QString& systemName);
    Role role() const { return role_; }
    void setRole(Role role);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString systemName_;
    qreal size_;
    SymbolIcon::Weight weight_;
    Role role_;
};

} // namespace tandrel
