/*
 * Draws one selectable row and brings it in line with a model handed in from outside. The
 * constructor lays out the icon slot, texts, dot and control, then calls setModel(), which writes
 * them from the model and moves selectionProgress_ towards 0 or 1. paintEvent() blends the row's
 * fill and border from that progress, while IconSlot reads icon_ and model_ straight from the row.
 * Clicks and flips leave through the two callbacks, and a new state comes back through setModel().
 */
#include "ui/settings/SettingsSourceRow.h"

#include "ui/kit/ButtonSurface.h"
#include "ui/kit/DesktopIcon.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitText.h"
#include "ui/kit/NativeRadioButton.h"
#include "ui/kit/SymbolIcon.h"
#include "ui/kit/TandrelSwitch.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/settings/SettingsReveal.h"
#include "ui/settings/TabLayout.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace tandrel {

namespace {

constexpr int kIconSlot = 30;
// Larger than the slot: centred on (15, 15), the icon spans -2 to 32, so 2 on each side fall
// outside the 30 wide widget and are cut off.
constexpr int kIconDrawn = 34;

// A theme name or a file path; a missing or unreadable icon gives a null pixmap.
QPixmap loadIcon(const std::optional<std::string>& name)
{
    const QIcon icon = desktopIcon(name);
    return icon.isNull() ? QPixmap() : icon.pixmap(kIconDrawn, kIconDrawn);
}

QColor statusColor(SourceStatusStyle style, const KitPalette& palette)
{
    // Any style but playing comes out orange, plain included, so paintEvent() asks for a colour
    // only after ruling plain out.
    return style == SourceStatusStyle::playing ? palette.green : palette.orange;
}

} // namespace

// The 30 × 30 slot: the icon drawn 34 × 34 and centred, or the tile with its symbol.
class SettingsSourceRow::IconSlot final : public QWidget {
public:
    explicit IconSlot(SettingsSourceRow& row) : QWidget(&row), row_(row) { setFixedSize(kIconSlot, kIconSlot); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        beginKitPaint(painter, this);
        const QRectF slot(0, 0, kIconSlot, kIconSlot);
        if (!row_.icon_.isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            const QRectF drawn(slot.center() - QPointF(kIconDrawn / 2.0, kIconDrawn / 2.0), QSizeF(kIconDrawn, kIconDrawn));
            painter.drawPixmap(drawn, row_.icon_, QRectF(row_.icon_.rect()));
            return;
        }
        const KitPalette palette = UiEnvironment::paletteOf(this);
        // The tile goes by the model's flag, not by selectionProgress_, so it changes at once
        // while the row's fill may still be moving.
        const bool selected = row_.model_.isSelected;
        painter.setPen(Qt::NoPen);
        painter.setBrush(selected ? withOpacity(palette.accent, 0.18) : withOpacity(palette.primary, 0.06));
        painter.drawRoundedRect(slot, 8, 8);
        strokeInside(painter, slot, 8, 0.75, selected ? withOpacity(palette.accent, 0.35) : withOpacity(palette.primary, 0.1));
        SymbolIcon::paint(painter, QString::fromStdString(row_.model_.systemSymbol), slot, 13.5,
                          SymbolIcon::Weight::semibold, selected ? palette.accent : palette.secondary);
    }

private:
    SettingsSourceRow& row_;
};

SettingsSourceRow::SettingsSourceRow(const AudioSourceRowModel& model, bool useRadioButton, std::function<void()> onSelect,
                                     std::function<void(bool)> onToggle, QWidget* parent)
    : QWidget(parent), model_(model), onSelect_(std::move(onSelect)), onToggle_(std::move(onToggle))
{
    setMinimumHeight(48);
    setCursor(Qt::PointingHandCursor);
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(10, 6, 10, 6);
    layout_->setSpacing(12);
    auto* icon = new IconSlot(*this);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout_->addWidget(icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(kTextSpacing);
    title_ = new KitText({}, kitFont(13, QFont::Medium), KitText::Role::primary, false, this);
    texts->addWidget(title_);
    auto* status = new QHBoxLayout;
    status->setSpacing(5);
    dot_ = new QWidget(this);
    dot_->setFixedSize(6, 6);
    dot_->setObjectName(QStringLiteral("statusDot"));
    status->addWidget(dot_, 0, Qt::AlignVCenter);
    line_ = new KitText({}, kitFont(11), KitText::Role::secondary, false, this);
    line_->setObjectName(QStringLiteral("statusLine"));
    status->addWidget(line_);
    status->addStretch(1);
    texts->addLayout(status);
    layout_->addLayout(texts, 1);

    makeControl(useRadioButton);
    model_.isSelected = !model.isSelected; // so that setModel() sees every part as new
    // With no curve the progress jumps straight to its end, so a row made selected starts at 1
    // without a motion. The same useRadioButton keeps the control built just above.
    setModel(model, useRadioButton, std::nullopt);
}

void SettingsSourceRow::makeControl(bool useRadioButton)
{
    // Deleting the old control also takes it out of the layout, so the new one added below lands
    // in the same trailing place. On the first call there is nothing to delete.
    delete control_;
    usesRadio_ = useRadioButton;
    if (useRadioButton) {
        auto* radio = new NativeRadioButton({}, model_.isSelected, onSelect_, this);
        radio->setMinimumSize(36, 36);
        control_ = radio;
    } else {
        auto* toggle = new TandrelSwitch(this);
        // Set before the signal is connected, so building a switch that starts on does not call
        // onToggle_.
        toggle->setChecked(model_.isSelected);
        connect(toggle, &QAbstractButton::toggled, this, [this](bool on) {
            if (onToggle_)
                onToggle_(on);
        });
        control_ = toggle;
    }
    layout_->addWidget(control_, 0, Qt::AlignVCenter);
}

void SettingsSourceRow::setModel(const AudioSourceRowModel& model, bool useRadioButton,
                             const std::optional<MotionCurve>& motion)
{
    const bool selectionChanged = model.isSelected != model_.isSelected;
    // Compared with the old model, before it is overwritten. A row that has no icon yet looks it
    // up again on every call, even under the same name.
    if (model.iconName != model_.iconName || icon_.isNull())
        icon_ = loadIcon(model.iconName);
    // From here on model_ is the new state; makeControl() and the painting read it, so it has to
    // be in place before either runs.
    model_ = model;

    // A new selection cross-fades the title's weight and the status it changes on its motion.
    const std::optional<MotionCurve> textMotion = selectionChanged ? motion : std::nullopt;
    title_->setText(QString::fromStdString(model.title));
    title_->setTextFont(kitFont(13, model.isSelected ? QFont::DemiBold : QFont::Medium), textMotion);
    const bool plain = model.statusStyle == SourceStatusStyle::plain;
    dot_->setVisible(!plain);
    line_->setText(QString::fromStdString(model.statusLine()), textMotion);
    line_->setTextFont(kitFont(11, plain ? QFont::Normal : QFont::Medium), textMotion);
    line_->setRole(plain ? KitText::Role::secondary
                   : model.statusStyle == SourceStatusStyle::playing ? KitText::Role::green
                                                                     : KitText::Role::orange);

    if (useRadioButton != usesRadio_) {
        // The other kind of control fades in where the old one was.
        makeControl(useRadioButton);
        if (motion) {
            revealBlock(control_, false, *motion, RevealTransition::opacity);
            revealBlock(control_, true, *motion, RevealTransition::opacity);
        }
    } else if (auto* radio = qobject_cast<NativeRadioButton*>(control_)) {
        radio->setSelected(model.isSelected);
    } else {
        const QSignalBlocker quiet(control_); // showing the monitor's state is no flip
        control_->setChecked(model.isSelected);
    }

    if (selectionChanged) {
        // A running motion is stopped before the next one starts from wherever the progress
        // stands: a row deselected at 0.4 on its way to 1 goes from 0.4 back to 0. Otherwise both
        // would write selectionProgress_.
        if (selectionMotion_)
            selectionMotion_->stop();
        const auto apply = [this](const QVariant& value) {
            selectionProgress_ = value.toReal();
            update();
        };
        const qreal target = model.isSelected ? 1.0 : 0.0;
        if (motion)
            selectionMotion_ = Motion::animate(this, *motion, selectionProgress_, target, apply,
                                               UiEnvironment::traitsOf(this).reduceMotion);
        else
            apply(target);
        if (selectionMotion_)
            selectionMotion_->setObjectName(QStringLiteral("selectionMotion"));
    }
    // Needed even when the selection stayed the same: the dot's colour or the tile's symbol may
    // have changed, and repainting the row repaints the IconSlot in it.
    update();
}

void SettingsSourceRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const QRectF bounds(revealedFrame(this));
    // A spring curve can run past its target, so the progress is held within 0 and 1 for the
    // blend: 1.05 is drawn as 1.
    const qreal chosen = std::clamp<qreal>(selectionProgress_, 0, 1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(blend(withOpacity(palette.primary, 0.025), withOpacity(palette.accent, 0.13), chosen));
    painter.drawRoundedRect(bounds, 10, 10);
    strokeInside(painter, bounds, 10, 0.6, blend(withOpacity(Qt::white, 0.06), withOpacity(palette.accent, 0.35), chosen));
    // The status dot, in the status colour of this scheme.
    if (model_.statusStyle != SourceStatusStyle::plain) {
        painter.setBrush(statusColor(model_.statusStyle, palette));
        // dot_ is an empty child that only reserves the place. Its parent is the row, so its
        // geometry is already in the row's coordinates.
        painter.drawEllipse(QRectF(dot_->geometry()));
    }
}

void SettingsSourceRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that took the press even when the pointer has left it, so
    // the bounds test lets a drag off the row cancel the click. In switch mode too this calls
    // onSelect_, not onToggle_.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onSelect_)
        onSelect_();
}

} // namespace tandrel
