#pragma once

#include "platform/appearance/DesktopAppearance.h"

#include <QObject>

#include <memory>

namespace tandrel {

// The main thread's face of the desktop's appearance: turns the source's notices (on its own
// thread) into `changed()` on the main thread. Main thread only, apart from the source's handler.
class DesktopAppearanceBridge final : public QObject {
    Q_OBJECT
public:
    explicit DesktopAppearanceBridge(std::shared_ptr<DesktopAppearance> appearance, QObject* parent = nullptr);
    ~DesktopAppearanceBridge() override;

    DesktopAppearanceValues values() const { return appearance_->values(); }

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<DesktopAppearance> appearance_;
};

} // namespace tandrel
