#include "ui/intro/TandrelAcousticIntroHost.h"

#include "calibration/AcousticRoomIntroController.h"
#include "ui/kit/UiEnvironment.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tandrel {

namespace {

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
            painter.setOpacity(frame_.snapshotOpacity);
            // The flat fill stands in for the material behind the snapshot.
            painter.fillPath(outline, UiEnvironment::traitsOf(this).isDark ? QColor(38, 38, 42) : QColor(246, 246, 248));
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRectF(rect()), applyRevealEffect(snapshot_, frame_.parameters));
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
    , contentOpacity_(new QGraphicsOpacityEffect(content))
    , layer_(new RevealLayer(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    contentOpacity_->setOpacity(1);
    contentOpacity_->setEnabled(false);
    content->setGraphicsEffect(contentOpacity_);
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
    if (auto* environment = UiEnvironment::of(this))
        environment->setCapturingIntroSnapshot(capturing);
}

void TandrelAcousticIntroHost::syncActive(bool active)
{
    if (active)
        frameTimer_.start();
    else
        frameTimer_.stop();
    showFrame(AcousticRoomIntroController::mediaTime());
}

void TandrelAcousticIntroHost::showFrame(double now)
{
    const bool reduceMotion = UiEnvironment::traitsOf(this).reduceMotion || controller_.isReduceMotionActive().get();
    const auto& snapshot = controller_.popoverSnapshotImage().get();
    frame_ = introHostFrame(controller_.isPopoverShaderActive().get(), reduceMotion, effectsAvailable(), snapshot != nullptr,
        controller_.currentPopoverParameters(now), controller_.currentReduceMotionVeilOpacity(now));
    contentOpacity_->setEnabled(frame_.contentOpacity < 1);
    contentOpacity_->setOpacity(frame_.contentOpacity);
    layer_->setGeometry(rect());
    layer_->setFrame(frame_, frame_.useEffect && snapshot ? toQImage(*snapshot) : QImage());
}

} // namespace tandrel
