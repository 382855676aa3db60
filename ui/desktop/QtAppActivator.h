#pragma once

#include "diagnostics/SupportDesk.h"

#include <QPointer>
#include <QWidget>

namespace tandrel {

// Brings `window` (the one a dialog is about to open over) to the front with the keyboard focus,
// restoring it when minimised; nothing once the window is gone. Main thread only.
class QtAppActivator final : public AppActivator {
public:
    explicit QtAppActivator(QWidget* window);

    void activate() override;

private:
    QPointer<QWidget> window_;
};

} // namespace tandrel
