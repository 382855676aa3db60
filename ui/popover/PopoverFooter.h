#pragma once

#include "ui/popover/PopoverContext.h"

#include <QWidget>

namespace tandrel {

class TandrelButton;

// The popover's last row: "Settings…" and, at the far end, "Quit", which stops streaming before
// it asks the application to end. Main thread only.
class PopoverFooter final : public QWidget {
    Q_OBJECT
public:
    explicit PopoverFooter(PopoverContext& context, QWidget* parent = nullptr);

    TandrelButton* settingsButton() const { return settings_; }
    TandrelButton* quitButton() const { return quit_; }

private:
    TandrelButton* settings_;
    TandrelButton* quit_;
};

} // namespace tandrel
