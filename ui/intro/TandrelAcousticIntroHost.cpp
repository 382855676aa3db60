/*
 * Keeps a paint layer over the popover's content and feeds it from the controller's published
 * state. The shader flag starts and stops a timer; each tick, like each change of the flag or the
 * snapshot, runs showFrame, which gets the decision from introHostFrame and hands it to the layer
 * with the snapshot. The layer keeps the last frame it was given and paints from that alone. The
 * capturing flag takes a separate path, into the UiEnvironment.
 */
#include "ui/intro/TandrelAcousticIntroHost.h"

#include "calibration/AcousticRoomIntroController.h"
#include "ui/kit/KitPalette.h"
#include "ui/kit/UiEnvironment.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tandrel {

namespace {

// One switch for all hosts in the process.
bool effectsOn = true;

} // namespace

// Draws the snapshot or the veil above the content; takes no input.
class TandrelAcousticIntroHost::RevealLayer final : public QWidget {
public:
    explicit RevealLayer(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

    void setFrame(const IntroHostFrame& frame, QImage snapshot)
    {
        frame_ = frame;
        snapshot_ = std::move(snapshot);
        // Only schedules a paint: several frames set before Qt gets to it collapse into one, and
        // the last wins.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        const double radius = frame_.parameters.popoverRadius;
        outline.addRoundedRect(QRectF(rect()), radius, radius);
        if (frame_.useEffect) {
            if (frame_.snapshotOpacity <= 0.002 || snapshot_.isNull())
                return;
            const auto& traits = UiEnvironment::traitsOf(this);
            // The snapshot on the scheme's window colour, which stands in for the material behind
            // it, made one layer first: the layer as a whole fades over the content beneath.
            QImage layer(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
            // The image is sized in device pixels, but with its ratio set the painter below works
            // in widget coordinates, so the outline and rect() fit unchanged. A 320 by 240 widget
            // at ratio 1.5 gets 480 by 360 pixels.
            layer.setDevicePixelRatio(devicePixelRatioF());
            // A QImage made from a size starts with uninitialised memory, which would show in the
            // corners outside the outline.
            layer.fill(Qt::transparent);
            {
                // The inner scope ends this painter before the layer is itself drawn as an image.
                QPainter composed(&layer);
                composed.setRenderHint(QPainter::Antialiasing);
                composed.setRenderHint(QPainter::SmoothPixmapTransform);
                composed.fillPath(outline, KitPalette::make(traits, palette()).windowBackground);
                composed.drawImage(QRectF(rect()), applyRevealEffect(snapshot_, frame_.parameters,
                                                                     traits.isDark ? RevealLook::schemeColours
                                                                                   : RevealLook::glowing));
            }
            // The opacity is applied once, to the finished layer. Faded separately at 0.5, an
            // opaque colour and an opaque snapshot would leave 0.25 of the content visible; as one
            // layer they leave 0.5.
            painter.setOpacity(frame_.snapshotOpacity);
            painter.drawImage(QPointF(0, 0), layer);
        } else if (frame_.veilOpacity > 0.001) {
            painter.fillPath(outline, QColor::fromRgbF(1, 1, 1, float(frame_.veilOpacity)));
        }
    }

private:
    IntroHostFrame frame_;
    QImage snapshot_;
};

TandrelAcousticIntroHost::TandrelAcousticIntroHost(AcousticRoomIntroController& controller, QWidget* content, QWidget* parent)
    : QWidget(parent)
    , controller_(controller)
    , content_(content)
    , layer_(new RevealLayer(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // The layer was created before the layout adopted the content, and a newly parented child
    // lands on top, so the layer has to be lifted over it.
    layer_->raise();

    frameTimer_.setInterval(16);
    QObject::connect(&frameTimer_, &QTimer::timeout, this, [this] { showFrame(AcousticRoomIntroController::mediaTime()); });
    subscriptions_.push_back(controller_.isCapturingSnapshot().subscribe([this](bool c) { syncCapturing(c); }));
    subscriptions_.push_back(controller_.isPopoverShaderActive().subscribe([this](bool a) { syncActive(a); }));
    subscriptions_.push_back(controller_.popoverSnapshotImage().subscribe(
        [this](const auto&) { showFrame(AcousticRoomIntroController::mediaTime()); }));
}

TandrelAcousticIntroHost::~TandrelAcousticIntroHost() = default;

bool TandrelAcousticIntroHost::effectsAvailable()
{
    return effectsOn;
}

void TandrelAcousticIntroHost::setEffectsAvailableForTesting(bool available)
{
    effectsOn = available;
}

void TandrelAcousticIntroHost::syncCapturing(bool capturing)
{
    // Without an environment the change is dropped.
    if (auto* environment = UiEnvironment::of(this))
        environment->setCapturingIntroSnapshot(capturing);
}

void TandrelAcousticIntroHost::syncActive(bool active)
{
    if (active)
        frameTimer_.start();
    else
        frameTimer_.stop();
    // Needed on stopping too: no tick follows, so the layer would otherwise keep the picture of
    // the last one.
    showFrame(AcousticRoomIntroController::mediaTime());
}

void TandrelAcousticIntroHost::showFrame(double now)
{
    // Either source is enough to turn Reduce Motion on.
    const bool reduceMotion = UiEnvironment::traitsOf(this).reduceMotion || controller_.isReduceMotionActive().get();
    const auto& snapshot = controller_.popoverSnapshotImage().get();
    frame_ = introHostFrame(controller_.isPopoverShaderActive().get(), reduceMotion, effectsAvailable(), snapshot != nullptr,
        controller_.currentPopoverParameters(now), controller_.currentReduceMotionVeilOpacity(now));
    // The layer is in no layout, so it takes up the host's size here, with each frame.
    layer_->setGeometry(rect());
    // The snapshot is converted only when the effect will draw it; otherwise the layer gets a null
    // image and lets go of the former one.
    layer_->setFrame(frame_, frame_.useEffect && snapshot ? toQImage(*snapshot) : QImage());
}

} // namespace tandrel
