/*
 * Builds the volume and balance card and keeps it in step with the DSP. Slider moves become DSP
 * writes through volumeSliderWrite and balanceSliderWrite, while the step buttons and "Center"
 * call the coordinator. Changes to the published volume, mute state and balance arrive through the
 * subscriptions at refresh(), which updates the readouts and shows or hides "Center". The card
 * also tracks presses just outside a step button's frame and clicks the button on release.
 */
#include "ui/popover/PopoverSoundControlCard.h"

#include "capture/DSPProcessor.h"
#include "coordinator/StereoCoordinator.h"
#include "ui/kit/ChannelCircleBadge.h"
#include "ui/kit/IsolatedRowParts.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/Motion.h"
#include "ui/kit/SymbolIcon.h"
#include "ui/kit/TandrelButton.h"
#include "ui/kit/TandrelFluidSlider.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/popover/PopoverPaint.h"
#include "ui/popover/PopoverText.h"
#include "ui/popover/RevealMotion.h"
#include "ui/popover/model/PopoverReadouts.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

namespace tandrel {

namespace {

constexpr float kVolumeStep = StereoCoordinator::standardVolumeStep;

// A channel badge of 16 in a 20 × 26 frame, placed by `alignment`.
QWidget* framedBadge(const QString& letter, Qt::Alignment alignment)
{
    // Created without a parent: adding the frame to the slider row's layout hands it to the box
    // that owns the row.
    auto* frame = new QWidget();
    frame->setFixedSize(20, 26);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ChannelCircleBadge(letter, 16), 0, alignment | Qt::AlignVCenter);
    return frame;
}

// The hairline between the volume and the balance, at 0.28.
class Divider final : public QWidget {
public:
    Divider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The separator's own alpha is scaled, not replaced: 0.5 would come out at 0.14.
        painter.fillRect(rect(), withOpacity(UiEnvironment::paletteOf(this).separator,
                                             UiEnvironment::paletteOf(this).separator.alphaF() * 0.28));
    }
};

} // namespace

VolumeStepButton::VolumeStepButton(QString symbolName, Qt::Alignment alignment, QWidget* parent)
    : QAbstractButton(parent), symbolName_(std::move(symbolName)), alignment_(alignment)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

void VolumeStepButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    if (isDown())
        painter.setOpacity(0.6);
    constexpr qreal kSymbol = 12;
    const QRectF frame(rect());
    // QRectF's right edge is left plus width, so in a 20 × 26 frame a right-aligned symbol starts
    // at x = 20 - 12 = 8, and at y = 13 - 6 = 7.
    const qreal x = alignment_.testFlag(Qt::AlignRight) ? frame.right() - kSymbol : frame.left();
    SymbolIcon::paint(painter, symbolName_, QRectF(x, frame.center().y() - kSymbol / 2, kSymbol, kSymbol), kSymbol,
                      SymbolIcon::Weight::medium, UiEnvironment::paletteOf(this).secondary);
}

// Members are initialised in the order the class declares them, and both slider bindings read
// dsp_, so dsp_ must stay declared ahead of the sliders. The parameter `dsp` is empty after the
// move; the body has to use the member.
PopoverSoundControlCard::PopoverSoundControlCard(std::shared_ptr<DSPProcessor> dsp, StereoCoordinator& coordinator,
                                                 QWidget* parent)
    : PopoverCard(parent), dsp_(std::move(dsp)), coordinator_(coordinator),
      volumeReadout_(new PopoverText({}, kitFont(11, QFont::Medium), {ColorRole::secondary})),
      decrease_(new VolumeStepButton(QStringLiteral("speaker.fill"), Qt::AlignLeft)),
      volumeSlider_(new TandrelFluidSlider(
          dspSliderBinding(dsp_, &DSPProcessor::masterVolume, [](float v) { return double(v); },
                           [](DSPProcessor& processor, double x) {
                               // The result is worked out against the present volume and mute
                               // state, and its two parts are independent: unmuting can come
                               // without a new volume and the other way round. Unmuting is applied
                               // first.
                               const auto write = volumeSliderWrite(x, processor.masterVolume.get(), processor.isMuted.get());
                               if (write.unmute)
                                   processor.isMuted.set(false);
                               if (write.masterVolume)
                                   processor.masterVolume.set(*write.masterVolume);
                           }),
          {0, 1}, {})),
      increase_(new VolumeStepButton(QStringLiteral("speaker.wave.3.fill"), Qt::AlignRight)),
      balanceSection_(new TopEdgeSection(new QWidget())),
      center_(new TandrelButton(QStringLiteral("Center"), {QStringLiteral("scope")},
                                [this] { coordinator_.resetBalanceToCenter(); })),
      balanceReadout_(new PopoverText({}, kitFont(10.5, QFont::Medium), {ColorRole::secondary})),
      balanceSlider_(new TandrelFluidSlider(
          dspSliderBinding(dsp_, &DSPProcessor::balance, [](float b) { return double(b); },
                           [](DSPProcessor& processor, double x) {
                               // An empty result means there is nothing to write, so the DSP's
                               // balance is left untouched.
                               if (auto b = balanceSliderWrite(x, processor.balance.get()))
                                   processor.balance.set(*b);
                           }),
          {-1, 1}, {PlatformControlSize::regular, &balanceSnap, false, [this] { coordinator_.resetBalanceToCenter(); }}))
{
    decrease_->setToolTip(QStringLiteral("Decrease volume"));
    increase_->setToolTip(QStringLiteral("Increase volume"));
    center_->setToolTip(QStringLiteral("Reset balance"));
    connect(decrease_, &QAbstractButton::clicked, this, [this] { coordinator_.adjustVolume(-kVolumeStep, false); });
    connect(increase_, &QAbstractButton::clicked, this, [this] { coordinator_.adjustVolume(kVolumeStep, false); });
    // Shorter values sit right-aligned in a fixed minimum, so the readout takes the same room
    // until a text needs more than 46, or 68 for the balance.
    volumeReadout_->setMinimumTextWidth(46, Qt::AlignRight);
    balanceReadout_->setMinimumTextWidth(68, Qt::AlignRight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout();
    header->addWidget(new PopoverText(QStringLiteral("Volume"), kitFont(11.5, QFont::DemiBold), {ColorRole::primary}));
    header->addStretch(1);
    header->addWidget(volumeReadout_);
    layout->addLayout(header);

    auto* volumeRow = new QHBoxLayout();
    volumeRow->setSpacing(8);
    volumeRow->addWidget(decrease_);
    volumeRow->addWidget(volumeSlider_, 1);
    volumeRow->addWidget(increase_);
    layout->addLayout(volumeRow);

    auto* balance = new QVBoxLayout(balanceSection_->content());
    balance->setContentsMargins(0, 0, 0, 0);
    balance->setSpacing(8);
    balance->addWidget(new Divider());
    auto* balanceHeader = new QHBoxLayout();
    balanceHeader->setSpacing(8);
    auto* balanceTitle = new PopoverText(QStringLiteral("Balance"), kitFont(11, QFont::DemiBold), {ColorRole::secondary});
    balanceHeader->addWidget(balanceTitle);
    balanceHeader->addWidget(center_);
    balanceHeader->addStretch(1);
    balanceHeader->addWidget(balanceReadout_);
    auto* headerBox = new QWidget();
    // The minimum holds the row's height when "Center" is hidden, as long as the button itself
    // needs no more than 30.
    headerBox->setMinimumHeight(30);
    headerBox->setLayout(balanceHeader);
    balanceHeader->setContentsMargins(0, 0, 0, 0);
    balance->addWidget(headerBox);
    auto* sliderBox = new QWidget();
    sliderBox->setMinimumHeight(32);
    auto* sliderRow = new QHBoxLayout(sliderBox);
    sliderRow->setContentsMargins(0, 0, 0, 0);
    sliderRow->setSpacing(8);
    sliderRow->addWidget(framedBadge(QStringLiteral("L"), Qt::AlignLeft));
    sliderRow->addWidget(balanceSlider_, 1);
    sliderRow->addWidget(framedBadge(QStringLiteral("R"), Qt::AlignRight));
    balance->addWidget(sliderBox);
    layout->addWidget(balanceSection_);
    // The explicit hide makes isHidden() true, which revealVertically takes as the starting state
    // of a section it hasn't moved yet. A first request to hide then changes nothing.
    balanceSection_->hide();

    // The callbacks capture `this`, so their handles are kept in the card and don't outlast it.
    subscriptions_.push_back(dsp_->masterVolume.subscribe([this](float) { refresh(); }));
    subscriptions_.push_back(dsp_->isMuted.subscribe([this](bool) { refresh(); }));
    subscriptions_.push_back(dsp_->balance.subscribe([this](float) { refresh(); }));
    // The readouts were created with empty text; this fills them without waiting for a change.
    refresh();
}

PopoverSoundControlCard::~PopoverSoundControlCard() = default;

// reach() is in the coordinates of the button's parent. The volume row's layout belongs to the
// card, so that parent is the card and the event position needs no mapping. A 20 × 26 frame
// accepts 28 × 34.
VolumeStepButton* PopoverSoundControlCard::stepButtonReaching(QPoint position) const
{
    for (auto* button : {decrease_, increase_})
        if (button->isVisible() && button->reach().contains(position))
            return button;
    return nullptr;
}

// Presses beside a step button reach the card (nothing else lies there): they count as the button's.
void PopoverSoundControlCard::mousePressEvent(QMouseEvent* event)
{
    // A press with another mouse button, or one out of reach, also clears what an earlier press
    // had stored.
    pressedReach_ = event->button() == Qt::LeftButton ? stepButtonReaching(event->position().toPoint()) : nullptr;
    if (!pressedReach_)
        PopoverCard::mousePressEvent(event);
}

void PopoverSoundControlCard::mouseReleaseEvent(QMouseEvent* event)
{
    // The stored press is cleared before click() runs its handlers, so one press gives at most one
    // click. The release has to be within reach of the same button, its frame included; sliding
    // away cancels the click.
    auto* pressed = std::exchange(pressedReach_, nullptr);
    if (pressed && stepButtonReaching(event->position().toPoint()) == pressed)
        pressed->click();
    else
        PopoverCard::mouseReleaseEvent(event);
}

// Repeating the current value is harmless, since revealVertically ignores a request for the state
// the section is already heading to.
void PopoverSoundControlCard::setShowBalanceInPopover(bool show)
{
    // Sliding in from the top edge as it fades in and the card grows.
    revealVertically(balanceSection_, show, MotionCurve::spring(0.26, 0.86));
}

// Reads all the values from the DSP instead of taking the callback's argument, so it relies on a
// new value being in place when subscribers are called.
void PopoverSoundControlCard::refresh()
{
    const bool muted = dsp_->isMuted.get();
    // The qualified name is needed: inside the class, plain volumeReadout would find the accessor
    // and hide the free function that formats the text.
    volumeReadout_->setText(QString::fromStdString(tandrel::volumeReadout(dsp_->masterVolume.get(), muted)));
    volumeReadout_->setTint({muted ? ColorRole::red : ColorRole::secondary});
    const float balance = dsp_->balance.get();
    balanceReadout_->setText(QString::fromStdString(tandrel::balanceReadout(balance)));
    center_->setVisible(showsBalanceCenterButton(balance));
}

} // namespace tandrel
