/*
 * Draws one selectable row with an icon, two lines of text and a radio button or switch, and turns
 * pointer input into the callbacks in actions_. State comes in through SourceRow::setModel, which
 * hands the model to the button and sets the selection, the hover and the control shown. Input
 * does not change the stored model: clicks, enter and leave are only reported, and the row's fill
 * follows when setModel is called again with the result. Painting mixes the two ends of each fade
 * by its current progress.
 */
#include "ui/popover/SourceRow.h"

#include "ui/kit/DesktopIcon.h"
#include "ui/kit/DesktopWords.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/NativeRadioButton.h"
#include "ui/kit/SymbolIcon.h"
#include "ui/kit/TandrelSwitch.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/popover/PopoverPaint.h"
#include "ui/popover/RevealMotion.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QtMath>

#include <algorithm>

namespace tandrel {

namespace {

constexpr qreal kIconFrame = 28;
// Larger than kIconFrame, so an icon reaches 2 beyond the frame on each side; the text is still
// placed from the frame.
constexpr qreal kIconImage = 32;
constexpr qreal kTileRadius = 7;
constexpr qreal kRowRadius = 10;
// Shared by the button's size hints and both control holders, which keeps the button and the
// controls equally tall.
constexpr int kMinimumHeight = 44;
constexpr qreal kLeading = 10;
constexpr qreal kGap = 10;

// The weight depends on the selection, so selecting a row changes how its title is drawn even when
// the words stay the same.
QFont titleFont(bool selected) { return kitFont(12.5, selected ? QFont::DemiBold : QFont::Medium); }
QFont statusFont(SourceStatusKind kind) { return kitFont(10.5, kind == SourceStatusKind::plain ? QFont::Normal : QFont::Medium); }

} // namespace

SourceRowButton::SourceRowButton(QWidget* parent) : QAbstractButton(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Neither a click nor the Tab key gives the button keyboard focus.
    setFocusPolicy(Qt::NoFocus);
}

// The comparisons below need the previous model, so model_ is replaced only after the fades and
// the icon have been dealt with.
void SourceRowButton::setModel(const SourceRowModel& model, const std::optional<MotionCurve>& selectionMotion)
{
    selection_.set(model.isSelected, selectionMotion);
    if (model.title != model_.title || model.isSelected != model_.isSelected || model.status != model_.status) {
        // The texts shown until now become the outgoing ones, unless the fade says it keeps its
        // start; then the texts already fading out stay in place.
        if (!textsFade_.keepsItsStart())
            fadingTexts_ = model_;
        // An empty id marks a model that was never set, so a row needs a non-empty id for its
        // later text changes to animate.
        textsFade_.changed(model_.id.empty() ? std::nullopt : selectionMotion); // the first model lands at once
    }
    // Looks the icon up when the name changes, and also when icon and name disagree. A name whose
    // icon was not found is therefore tried again at each call, while a row with no name and no
    // icon skips the lookup.
    if (model.iconName != model_.iconName || icon_.isNull() != !model.iconName)
        icon_ = desktopIcon(model.iconName);
    model_ = model;
    setToolTip(shownText(model.title)); // the whole title where the row cuts it
    update();
}

// A change of selection counts as a change of title because it changes the weight. The clamp keeps
// both this value and 1 minus it usable as opacities if the progress runs past either end.
qreal SourceRowButton::titleFade() const
{
    const bool changed = fadingTexts_.title != model_.title || fadingTexts_.isSelected != model_.isSelected;
    return changed ? std::clamp<qreal>(textsFade_.progress(), 0, 1) : 1;
}

// Compares the whole status, so a new kind fades in even if the text is unchanged.
qreal SourceRowButton::statusFade() const
{
    return fadingTexts_.status != model_.status ? std::clamp<qreal>(textsFade_.progress(), 0, 1) : 1;
}

// Matches by text alone and tries the current status first. With a fade at 0.3 the new text gives
// 0.3, the old one 0.7 and any other 0; a text that both share gives the incoming value.
qreal SourceRowButton::statusOpacity(const std::string& text) const
{
    if (text == model_.status.text)
        return statusFade();
    return text == fadingTexts_.status.text ? 1 - statusFade() : 0;
}

QSize SourceRowButton::sizeHint() const { return {200, kMinimumHeight}; }
// 10 + 28 + 10 + 40 = 88 wide: the icon with its gaps, and 40 for texts that are cut to fit.
QSize SourceRowButton::minimumSizeHint() const { return {qCeil(kLeading + kIconFrame + kGap + 40), kMinimumHeight}; }

void SourceRowButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const bool dark = UiEnvironment::traitsOf(this).isDark;
    const qreal midY = height() / 2.0;
    // In a row 44 high the frame runs from 8 to 36, and the 32-point image from 6 to 38.
    const QRectF frame(kLeading, midY - kIconFrame / 2, kIconFrame, kIconFrame);

    if (!icon_.isNull()) {
        // The image is framed 32 × 32 over the 28-point frame, as the platform's icons carry a margin.
        const QRectF image(frame.center().x() - kIconImage / 2, frame.center().y() - kIconImage / 2, kIconImage, kIconImage);
        const qreal ratio = devicePixelRatioF();
        // Asking for the pixmap at the screen's ratio keeps it sharp, 64 pixels for 32 points at
        // ratio 2. The null source rectangle means the whole pixmap, scaled to the target if the
        // icon has a smaller size only.
        painter.drawPixmap(image, icon_.pixmap(QSize(qCeil(kIconImage), qCeil(kIconImage)), ratio), QRectF());
    } else {
        const qreal selected = selection_.progress();
        // Takes a function of (selected, dark), resolves it for both selection states and mixes
        // the results, so the tile's fill and border move together with the selection.
        auto mixed = [&](auto look) {
            return mixColors(resolveTint(look(false, dark), palette), resolveTint(look(true, dark), palette),
                             selected);
        };
        fillRoundedRect(painter, frame, kTileRadius, mixed(sourceTileFill));
        strokeRoundedRectInside(painter, frame, kTileRadius, mixed(sourceTileBorder), 0.75);
        SymbolIcon::paint(painter, QString::fromStdString(model_.systemSymbol), frame, 13, SymbolIcon::Weight::semibold,
                          mixColors(palette.secondary, palette.accent, selected));
    }

    // Only what changed cross-fades; the rest stays drawn once, at full strength.
    const qreal textLeft = frame.right() + kGap;
    const qreal title = titleFade();
    const qreal status = statusFade();
    paintTexts(painter, model_, textLeft, title, status);
    // With only the title changed and the fade at 0.25, the first pass draws the title at 0.25 and
    // the status at 1; this pass adds the old title at 0.75 and the old status at 0. At rest it is
    // skipped.
    if (title < 1 || status < 1)
        paintTexts(painter, fadingTexts_, textLeft, 1 - title, 1 - status);
}

void SourceRowButton::paintTexts(QPainter& painter, const SourceRowModel& model, qreal textLeft, qreal titleOpacity,
                                 qreal statusOpacity) const
{
    const KitPalette palette = UiEnvironment::paletteOf(this);
    // The opacity already on the painter is multiplied in and put back at the end, so the second
    // pass starts from the same value as the first.
    const qreal opacity = painter.opacity();
    const qreal midY = height() / 2.0;
    // Leaves 4 free at the right and stays at 0 in a row too narrow for text. A button 200 wide
    // has its text at 48 and 148 for it.
    const qreal textWidth = std::max<qreal>(0, width() - textLeft - 4);
    const QFont title = titleFont(model.isSelected);
    const QFont status = statusFont(model.status.kind);
    const qreal titleHeight = QFontMetricsF(title).height();
    const qreal statusHeight = QFontMetricsF(status).height();
    // The two lines and the gap of 2 are centred as one block, measured in the fonts of the model
    // passed in.
    const qreal top = midY - (titleHeight + 2 + statusHeight) / 2;

    painter.setOpacity(opacity * titleOpacity);
    painter.setFont(title);
    painter.setPen(palette.primary);
    painter.drawText(QRectF(textLeft, top, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(title).elidedText(shownText(model.title), Qt::ElideRight, textWidth));

    const QRectF statusBox(textLeft, top + titleHeight + 2, textWidth, statusHeight);
    const QString statusText = shownText(model.status.line());
    qreal x = statusBox.left();
    QColor color = palette.secondary;
    painter.setOpacity(opacity * statusOpacity);
    if (model.status.kind != SourceStatusKind::plain) {
        color = model.status.kind == SourceStatusKind::playing ? palette.green : palette.orange;
        const qreal dot = model.status.kind == SourceStatusKind::playing ? 6 : 5.5;
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(x, statusBox.center().y() - dot / 2, dot, dot));
        // The text gives up the room the dot takes: after a dot of 6 it starts 10.5 further right,
        // and the width it is cut to shrinks by the same amount.
        x += dot + 4.5;
    }
    painter.setFont(status);
    painter.setPen(color);
    painter.drawText(QRectF(x, statusBox.top(), statusBox.right() - x, statusHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(status).elidedText(statusText, Qt::ElideRight, statusBox.right() - x));
    painter.setOpacity(opacity);
}

SourceRow::SourceRow(QWidget* parent)
    : QWidget(parent), button_(new SourceRowButton()), radioFrame_(new QWidget()),
      radio_(new NativeRadioButton({}, false, [this] {
          if (actions_.onSelectRow)
              actions_.onSelectRow();
      })),
      switchFrame_(new QWidget()), switch_(new TandrelSwitch())
{
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(button_, &QAbstractButton::clicked, this, [this] {
        if (actions_.onSelectRow)
            actions_.onSelectRow();
    });
    // Listens to clicked, which Qt does not emit for setChecked, so the update in setModel does
    // not come back as a user's toggle.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) {
        if (actions_.onToggleSwitch)
            actions_.onToggleSwitch(on);
    });
    // A tap anywhere on the radio's frame counts as a tap on the radio.
    radioFrame_->installEventFilter(this);

    // Puts a control at the right end of its holder, 10 from the edge, with the stretch taking the
    // spare width. Both holders use it, so the controls share the same right edge.
    auto frame = [](QWidget* holder, QWidget* control, int minimumWidth) {
        holder->setMinimumSize(minimumWidth, kMinimumHeight);
        auto* layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 0, 10, 0);
        layout->addStretch(1);
        layout->addWidget(control, 0, Qt::AlignVCenter);
    };
    frame(radioFrame_, radio_, 40);
    frame(switchFrame_, switch_, 44);
    // The two frames lie over each other, so one can fade in where the other fades out; the slot
    // is as wide as the frames shown.
    auto* controls = new QWidget();
    auto* stack = new QStackedLayout(controls);
    // The default mode would hide every frame but the current one, and a cross-fade needs both
    // visible.
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->addWidget(radioFrame_);
    stack->addWidget(switchFrame_);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(button_, 1);
    layout->addWidget(controls);
}

void SourceRow::setModel(const SourceRowModel& model, bool useRadioButton, bool isHovered,
                         const std::optional<MotionCurve>& motion)
{
    button_->setModel(model, motion);
    selection_.set(model.isSelected, motion);
    // Motion is passed only when the kind of control really changes; other updates set the
    // visibility without it.
    const auto swapMotion = usesRadioButton_.changed(useRadioButton) ? motion : std::nullopt;
    fadeVisibility(radioFrame_, useRadioButton, swapMotion);
    fadeVisibility(switchFrame_, !useRadioButton, swapMotion);
    (useRadioButton ? radioFrame_ : switchFrame_)->raise(); // clicks reach the control coming in
    // Both controls are set, including the hidden one, so the one coming in at a swap already
    // shows the right state.
    radio_->setSelected(model.isSelected);
    switch_->setChecked(model.isSelected);
    hover_.set(isHovered, hoverFade());
    update();
}

// The hover blend is the starting end of the selection mix, so a row selected under the pointer
// moves from its hovered fill to the selected one without a jump.
QColor SourceRow::shownFill() const
{
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const bool dark = UiEnvironment::traitsOf(this).isDark;
    // Selected, the fill ignores hover; the selection moves between the two.
    const Tint unselected = blend(sourceRowFill(false, false, dark), sourceRowFill(false, true, dark), hover_.progress());
    return mixColors(resolveTint(unselected, palette), resolveTint(sourceRowFill(true, false, dark), palette),
                     selection_.progress());
}

void SourceRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const bool dark = UiEnvironment::traitsOf(this).isDark;
    const QRectF box(contentsRect());
    fillRoundedRect(painter, box, kRowRadius, shownFill());
    strokeRoundedRectInside(painter, box, kRowRadius,
                            mixColors(resolveTint(sourceRowBorder(false, dark), palette),
                                      resolveTint(sourceRowBorder(true, dark), palette), selection_.progress()),
                            0.65);
}

void SourceRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A mask is a fixed region and does not grow with the widget, so it is set again at each
    // resize.
    setMask(contentsRect()); // the margin is the gap to the row above: no hover or click there
}

bool SourceRow::eventFilter(QObject* watched, QEvent* event)
{
    // The type is checked before the cast to a mouse event. A release outside the frame does not
    // count, so a press can be abandoned by dragging away.
    if (watched == radioFrame_ && event->type() == QEvent::MouseButtonRelease
        && radioFrame_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        if (actions_.onSelectRow)
            actions_.onSelectRow();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SourceRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (actions_.onHoverChanged)
        actions_.onHoverChanged(true);
}

// Moving onto the button or a control is not leaving: Qt sends this when the pointer leaves the
// row together with its children.
void SourceRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (actions_.onHoverChanged)
        actions_.onHoverChanged(false);
}

} // namespace tandrel
