#pragma once

#include "core/Published.h"
#include "ui/intro/PopoverRevealEffect.h"

#include <QTimer>
#include <QWidget>

namespace tandrel {

class AcousticRoomIntroController;

// Wraps the popover's content. Outside an introduction it shows the content unchanged; during
// the reveal the snapshot drawn through the reveal effect fades out over the whole content, or
// a white veil does with Reduce Motion, and while the snapshot is taken it draws the kit's
// surfaces flat. Repaints every frame only while the reveal runs. Main thread only.
class TandrelAcousticIntroHost final : public QWidget {
public:
    // The controller must outlive the host.
    TandrelAcousticIntroHost(AcousticRoomIntroController& controller, QWidget* content, QWidget* parent = nullptr);
    ~TandrelAcousticIntroHost() override;

    // Whether the reveal effect can be drawn; tests switch it off.
    static bool effectsAvailable();
    static void setEffectsAvailableForTesting(bool available);

    // Lays out the frame at media time `now` (the frame timer calls it with the clock).
    void showFrame(double now);
    const IntroHostFrame& currentFrame() const { return frame_; }

private:
    class RevealLayer;

    void syncCapturing(bool capturing);
    void syncActive(bool active);

    AcousticRoomIntroController& controller_;
    QWidget* content_;
    RevealLayer* layer_;
    QTimer frameTimer_;
    IntroHostFrame frame_;
    std::vector<Subscription> subscriptions_;
};

} // namespace tandrel
