#pragma once

#include "ui/kit/LabelTransition.h"

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace tandrel {

// What the kit's buttons share: the action run on a click (main thread), an accessibility label
// set only when one is given, and a label that animates its changes. Main thread only.
class KitButtonBase : public QAbstractButton {
    Q_OBJECT
public:
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    // The label as it stands once a running animation ends.
    const ButtonLabel& label() const { return label_.current(); }
    bool isSpinnerRunning() const { return label_.isSpinnerRunning(); }

protected:
    KitButtonBase(std::function<void()> action, QWidget* parent);

    void setOptionalAccessibilityLabel(const std::optional<QString>& label);
    // Opacity of the contents: dimmed while disabled or pressed.
    qreal contentOpacity() const;

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    LabelTransition label_;

private:
    std::function<void()> action_;
};

// A button that shows one symbol, replaced with a short cross-fade when the name changes.
class KitSymbolButton : public KitButtonBase {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ systemName WRITE setSystemName)
public:
    QString systemName() const { return label_.current().icon; }
    void setSystemName(const QString& systemName);

protected:
    KitSymbolButton(const QString& systemName, qreal iconSize, SymbolIcon::Weight weight, std::function<void()> action,
                    QWidget* parent);

private:
    ButtonLabel symbolLabel(const QString& systemName) const;

    qreal iconSize_;
    SymbolIcon::Weight weight_;
};

} // namespace tandrel
