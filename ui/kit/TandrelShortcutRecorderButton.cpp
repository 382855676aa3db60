/*
 * Shows and edits one shortcut through two overlapping children: a capsule button that fills the
 * frame and a clear button raised over its trailing end. The caption is a separate widget laid out
 * inside the capsule and replaced whenever the state changes. The state lives in the outer widget,
 * and the capsule reads the recording flag back through a reference when it paints, so setState()
 * stores the new values before it rebuilds and repaints. Clicks only run the two callbacks.
 */
#include "ui/kit/TandrelShortcutRecorderButton.h"

#include "ui/kit/ButtonSurface.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelBorderlessIconButton.h"
#include "ui/kit/TandrelKeyComboLabel.h"
#include "ui/kit/UiEnvironment.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace tandrel {

namespace {

constexpr int kFrameHeight = 38;
constexpr qreal kCapsuleHeight = 30;
constexpr int kCaptionPadding = 28;
constexpr int kClearWidth = 30;
constexpr int kClearTrailingPadding = 2;
constexpr qreal kCaptionFontSize = 12;

// The main button: the capsule is both what it draws and where it takes clicks.
class RecorderCapsule final : public QAbstractButton {
public:
    // The owner is also the widget that creates the capsule as its child, so the capsule goes away
    // with it and the reference needs no null check.
    RecorderCapsule(const TandrelShortcutRecorderButton& owner, QWidget* parent)
        : QAbstractButton(parent), owner_(owner)
    {
    }

protected:
    QRectF capsuleRect() const
    {
        // Centres the capsule in the frame: at height 38 it starts at (38 - 30) / 2 = 4 and ends
        // at 34.
        return QRectF(0, (height() - kCapsuleHeight) / 2, width(), kCapsuleHeight);
    }
    bool hitButton(const QPoint& position) const override
    {
        // QAbstractButton asks this whether a position counts as on the button. The 4-high strips
        // above and below the capsule and the corners outside its rounded ends therefore don't
        // click, though the widget covers them.
        QPainterPath path;
        path.addRoundedRect(capsuleRect(), kCapsuleHeight / 2, kCapsuleHeight / 2);
        return path.contains(position);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        beginKitPaint(painter, this);
        const KitPalette palette = UiEnvironment::paletteOf(this);
        const bool dark = UiEnvironment::traitsOf(this).isDark;
        // Read at each paint rather than copied, so a change needs only an update() of the
        // capsule.
        const bool recording = owner_.isRecording();
        const QRectF capsule = capsuleRect();
        painter.setPen(Qt::NoPen);
        painter.setBrush(recording ? palette.accent : withOpacity(palette.primary, dark ? 0.10 : 0.07));
        painter.drawRoundedRect(capsule, kCapsuleHeight / 2, kCapsuleHeight / 2);
        // While recording, the stroke has the fill's own colour and no separate outline shows.
        strokeInside(painter, capsule, kCapsuleHeight / 2, 0.75,
                     recording ? palette.accent : withOpacity(palette.primary, dark ? 0.14 : 0.09));
    }

private:
    const TandrelShortcutRecorderButton& owner_;
};

} // namespace

TandrelShortcutRecorderButton::TandrelShortcutRecorderButton(std::optional<KeyCombo> combo, bool isRecording,
                                                             qreal width, std::function<void()> onToggleRecord,
                                                             std::function<void()> onClear, QWidget* parent)
    : QWidget(parent), combo_(combo), isRecording_(isRecording)
{
    // Rounded up so that a fractional width is never cut: 159.2 gives a frame of 160.
    const int frameWidth = qCeil(width);
    setFixedSize(frameWidth, kFrameHeight);

    capsule_ = new RecorderCapsule(*this, this);
    capsule_->setGeometry(0, 0, frameWidth, kFrameHeight);
    auto* captionRow = new QHBoxLayout(capsule_);
    captionRow->setContentsMargins(kCaptionPadding, 0, kCaptionPadding, 0);
    // The lambda owns the callback. Calling an empty std::function would throw, so a missing one
    // makes the click do nothing.
    connect(capsule_, &QAbstractButton::clicked, this, [onToggleRecord = std::move(onToggleRecord)] {
        if (onToggleRecord)
            onToggleRecord();
    });

    TandrelBorderlessIconButton::Options clearOptions;
    clearOptions.iconSize = 13;
    clearOptions.paletteTint = [](const KitPalette& palette) { return palette.secondary; };
    clearOptions.accessibilityLabel = QStringLiteral("Clear shortcut");
    clearButton_ = new TandrelBorderlessIconButton(QStringLiteral("xmark.circle.fill"), clearOptions,
                                                   std::move(onClear), this);
    clearButton_->setToolTip(QStringLiteral("Clear shortcut"));
    // Overlaps the capsule: in a frame 160 wide it spans x 128 to 158.
    clearButton_->setGeometry(frameWidth - kClearTrailingPadding - kClearWidth, 0, kClearWidth, kFrameHeight);
    // Must stay above the capsule, which covers the same area and would otherwise take its clicks.
    clearButton_->raise();

    // Comes last because it uses both capsule_, with its layout, and clearButton_.
    rebuildCaption();
}

void TandrelShortcutRecorderButton::setState(std::optional<KeyCombo> combo, bool isRecording)
{
    // An unchanged state keeps the current caption widget, so a repeated call costs nothing and
    // leaves pointers from caption() valid.
    if (combo == combo_ && isRecording == isRecording_)
        return;
    combo_ = combo;
    isRecording_ = isRecording;
    rebuildCaption();
    capsule_->update();
}

TandrelShortcutRecorderButton::Look TandrelShortcutRecorderButton::look() const
{
    // Recording wins over a stored combination, which stays in combo_ and shows again once
    // recording ends without a new one.
    if (isRecording_)
        return Look::recording;
    return combo_ ? Look::assigned : Look::unassigned;
}

void TandrelShortcutRecorderButton::rebuildCaption()
{
    // Deleting the widget also takes it out of the capsule's layout. On the first call caption_ is
    // null and this does nothing. Pointers taken earlier from caption() end here.
    delete caption_;
    const QFont font = kitFont(kCaptionFontSize, QFont::DemiBold, KitFontDesign::rounded);
    switch (look()) {
    case Look::recording: {
        auto* text = new KitText(QStringLiteral("Press keys…"), font, KitText::Role::primary, false, capsule_);
        text->setColor(QColor(Qt::white));
        caption_ = text;
        break;
    }
    case Look::assigned:
        // look() returns assigned only when combo_ holds a value, so the dereference is valid.
        caption_ = new TandrelKeyComboLabel(*combo_, kCaptionFontSize, capsule_);
        break;
    case Look::unassigned:
        caption_ = new KitText(QStringLiteral("None"), font, KitText::Role::secondary, false, capsule_);
        break;
    }
    // The caption shows; clicks on it belong to the capsule.
    caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
    capsule_->layout()->addWidget(caption_);
    capsule_->layout()->setAlignment(caption_, Qt::AlignCenter);
    // A child created under a parent that is already visible starts hidden.
    caption_->show();
    clearButton_->setVisible(look() == Look::assigned);
}

} // namespace tandrel
