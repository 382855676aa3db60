/*
 * Shows one stereo channel as a level meter above a pill, and lets the user pick that channel's
 * speaker from a menu. SpeakerColumn::render reads the coordinator and pushes the values into both
 * widgets; the pill only keeps what it is given and draws it. Hover takes a detour: the pill
 * reports it, the column writes it to the shared state, and the next render brings it back. Menu
 * actions write the assignment to discovery first and then restart the stream if one is running.
 */
#include "ui/popover/SpeakerColumn.h"

#include "coordinator/DiscoveryControl.h"
#include "coordinator/StereoCoordinator.h"
#include "coordinator/TransmitterControl.h"
#include "ui/kit/ChannelCircleBadge.h"
#include "ui/kit/DesktopWords.h"
#include "ui/kit/DisplayLinkVUMeterBar.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitMenu.h"
#include "ui/kit/SymbolIcon.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/popover/PopoverPaint.h"
#include "ui/popover/PopoverSymbols.h"
#include "ui/popover/model/HoverSlot.h"
#include "ui/popover/model/SpeakerColumnModel.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace tandrel {

namespace {
constexpr qreal kBadgeSize = 18;
constexpr qreal kSpacing = 6;
constexpr qreal kDotSize = 5.5;
constexpr qreal kChevronSize = 8.5;
constexpr qreal kPaddingH = 9;
constexpr qreal kPaddingV = 7;
constexpr int kMinimumHeight = 38;
constexpr qreal kRadius = 9;

QFont nameFont(bool hasSpeaker) { return kitFont(11.5, hasSpeaker ? QFont::Medium : QFont::Normal); }
} // namespace

// The colour motion holds a single tint, hence the index 0 wherever the dot is read. It starts in
// the state for not connected, not online and no speaker.
SpeakerPill::SpeakerPill(QString badgeLetter, QWidget* parent)
    : QAbstractButton(parent), badgeLetter_(std::move(badgeLetter)),
      dot_(this, {speakerStateDot(false, false, false)})
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus); // Space opens the menu, whose arrows and Return choose
    setAttribute(Qt::WA_Hover);
}

// The texts change at once; only the dot and the hover move, the dot along the given motion and
// the hover along its own fade.
void SpeakerPill::setContents(const QString& title, const QString& name, bool hasSpeaker, Tint dot,
                              bool isHovered, const std::optional<MotionCurve>& dotMotion)
{
    title_ = title;
    name_ = name;
    hasSpeaker_ = hasSpeaker;
    dot_.moveTo({dot}, dotMotion);
    hover_.set(isHovered, hoverFade());
    update();
}

QSize SpeakerPill::sizeHint() const { return {120, kMinimumHeight}; }
// 18 + 18 + 18 + 5.5 + 8.5 = 68, the sum of everything paintEvent places around the name. At this
// width the name has no room at all, so a change to the layout there needs the same change here.
QSize SpeakerPill::minimumSizeHint() const { return {qCeil(2 * kPaddingH + kBadgeSize + 3 * kSpacing + kDotSize + kChevronSize), kMinimumHeight}; }

void SpeakerPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const bool dark = UiEnvironment::traitsOf(this).isDark;
    const QRectF box = QRectF(rect());

    const Tint fill = dark ? blend({ColorRole::white, 0.07}, {ColorRole::white, 0.11}, hover_.progress())
                           : blend({ColorRole::black, 0.045}, {ColorRole::black, 0.07}, hover_.progress());
    fillRoundedRect(painter, box, kRadius, resolveTint(fill, palette));
    QLinearGradient edge(box.topLeft(), box.bottomRight());
    edge.setColorAt(0, withOpacity(Qt::white, dark ? 0.16 : 0.45));
    edge.setColorAt(1, withOpacity(palette.primary, 0.06));
    strokeRoundedRectInside(painter, box, kRadius, edge, 0.65);

    // Set after the fill and the edge are drawn, so pressing dims the contents and not the pill
    // itself.
    if (isDown())
        painter.setOpacity(0.75);
    const qreal midY = box.center().y();
    qreal x = kPaddingH;
    ChannelCircleBadge::paint(painter, QRectF(x, midY - kBadgeSize / 2, kBadgeSize, kBadgeSize), badgeLetter_, dark);
    x += kBadgeSize + kSpacing;

    // The badge is placed from the left, the chevron and the dot from the right, and the name gets
    // what remains. At width 120 the chevron starts at 102.5, the dot at 91, and the name runs
    // from 33 to 85.
    const qreal right = box.width() - kPaddingH;
    const QRectF chevron(right - kChevronSize, midY - kChevronSize / 2, kChevronSize, kChevronSize);
    SymbolIcon::paint(painter, QStringLiteral("chevron.up.chevron.down"), chevron, kChevronSize,
                      SymbolIcon::Weight::semibold, palette.secondary);
    const QRectF dotBox(chevron.left() - kSpacing - kDotSize, midY - kDotSize / 2, kDotSize, kDotSize);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot_.color(0));
    painter.drawEllipse(dotBox);

    const QFont font = nameFont(hasSpeaker_);
    const QRectF nameBox(x, box.top(), dotBox.left() - kSpacing - x, box.height());
    painter.setFont(font);
    painter.setPen(hasSpeaker_ ? palette.primary : palette.secondary);
    // Too long, the name alone, cut in the middle: a pair's names often differ only at the end
    // ("… Pair L", "… Pair R"), and a transport after it would be what stays.
    const QFontMetricsF metrics(font);
    // Measured in the font it is drawn with, since the weight changes the width. A title that fits
    // passes through the eliding below unchanged.
    const QString shown = metrics.horizontalAdvance(title_) <= nameBox.width() ? title_ : name_;
    painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(shown, Qt::ElideMiddle, nameBox.width()));
}

// Only reports the pointer; hover_ changes when setContents is called with the new value.
void SpeakerPill::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    if (onHoverChanged)
        onHoverChanged(true);
}

void SpeakerPill::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    if (onHoverChanged)
        onHoverChanged(false);
}

SpeakerColumn::SpeakerColumn(PopoverContext& context, StereoChannelSide side, QWidget* parent)
    : QWidget(parent), context_(context), side_(side),
      meter_(new DisplayLinkVUMeterBar(context.coordinator.dsp(), side, false, std::nullopt, false)),
      pill_(new SpeakerPill(side == StereoChannelSide::left ? QStringLiteral("L") : QStringLiteral("R")))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* meterRow = new QVBoxLayout();
    meterRow->setContentsMargins(2, 0, 2, 0);
    meter_->setFixedHeight(5);
    meterRow->addWidget(meter_);
    layout->addLayout(meterRow);
    layout->addWidget(pill_);

    pill_->onHoverChanged = [this](bool entered) {
        // The state holds one hovered side for both columns, which render compares with side_.
        // Writing it draws nothing, so the render call after it is what makes the pill brighten.
        hoverChanged(context_.state.hoveredSpeakerSide, side_, entered);
        context_.render();
    };
    connect(pill_, &QAbstractButton::clicked, this, [this] {
        QMenu* menu = buildMenu();
        // popup() returns at once and buildMenu leaves the menu to its caller, so it has to delete
        // itself when it closes; otherwise each click would leave one behind.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(pill_->mapToGlobal(QPoint(0, pill_->height())));
    });
}

// Prefers the speaker as discovery sees it now and falls back on the one remembered for the
// assigned id, so an assigned speaker that is not found at the moment keeps its name in the pill.
std::optional<AirPlaySpeaker> SpeakerColumn::selectedSpeaker() const
{
    auto& discovery = context_.coordinator.discovery();
    const bool left = side_ == StereoChannelSide::left;
    if (auto live = left ? discovery.leftSpeaker() : discovery.rightSpeaker())
        return live;
    return discovery.cachedSpeaker(left ? discovery.leftSpeakerID().get() : discovery.rightSpeakerID().get());
}

void SpeakerColumn::render(const std::optional<MotionCurve>& motion)
{
    auto& coordinator = context_.coordinator;
    auto& discovery = coordinator.discovery();
    const bool left = side_ == StereoChannelSide::left;
    const auto selected = selectedSpeaker();
    // Asks for the live speaker only, because selected may come from the cache. An assigned
    // speaker known only from there gives selected but not online, and the dot is chosen from that
    // difference.
    const bool online = (left ? discovery.leftSpeaker() : discovery.rightSpeaker()).has_value();
    const bool connected = left ? coordinator.transmitter().isLeftConnected() : coordinator.transmitter().isRightConnected();

    // The meter runs only while this side is connected and a stream is on; either one alone leaves
    // it inactive.
    meter_->updateConfiguration(connected && coordinator.isStreaming().get(), std::nullopt,
                                DisplayLinkVUMeterBar::dspLevel(coordinator.dsp(), side_,
                                                                coordinator.scaleVUMeterToSpeakerVolume().get()));
    pill_->setContents(shownText(speakerPillTitle(selected)), shownText(speakerPillName(selected)), selected.has_value(),
                       speakerStateDot(connected, online, selected.has_value()),
                       context_.state.hoveredSpeakerSide == side_, motion);
    pill_->setToolTip(shownText(speakerPillTooltip(selected, side_)));
}

// Does nothing while idle, so choosing a speaker does not start a stream by itself. Callers change
// the assignment before calling it.
void SpeakerColumn::restartIfStreaming()
{
    if (context_.coordinator.isStreaming().get())
        context_.coordinator.startStreaming(false);
}

// The menu is a snapshot of the speakers and ids at this moment; speakers found while it is open
// appear the next time it is built.
QMenu* SpeakerColumn::buildMenu()
{
    auto& discovery = context_.coordinator.discovery();
    const auto model = speakerMenu({side_, discovery.speakers().get(), selectedSpeaker(), discovery.leftSpeakerID().get(),
                                    discovery.rightSpeakerID().get()});
    auto* menu = makeKitMenu(this);
    const QColor iconColor = UiEnvironment::paletteOf(this).primary;
    // With nothing found, a disabled line explains the empty list; the swap entry still follows
    // it.
    if (model.groups.empty())
        menu->addAction(menuText(QStringLiteral("Searching for speakers\u2026")))->setEnabled(false);
    for (const auto& group : model.groups) {
        addMenuSection(menu, QString::fromStdString(group.title));
        for (const auto& entry : group.entries) {
            auto* action = menu->addAction(popoverSymbolIcon(QString::fromStdString(entry.symbolName), iconColor),
                                           menuText(QString::fromStdString(entry.title)));
            // Unchecked entries are not made checkable, so they carry no check indicator. The
            // checked one can still be triggered, which assigns it again and restarts a running
            // stream.
            action->setCheckable(entry.isChecked);
            action->setChecked(entry.isChecked);
            // The id is captured by value because the menu model is gone by the time an entry is
            // chosen.
            connect(action, &QAction::triggered, this, [this, id = entry.speakerID, side = side_] {
                context_.coordinator.discovery().assignSpeaker(id, side);
                restartIfStreaming();
            });
        }
    }
    menu->addSeparator();
    auto* swap = menu->addAction(popoverSymbolIcon(QStringLiteral("arrow.left.arrow.right"), iconColor),
                                 menuText(QStringLiteral("Swap Left & Right")));
    swap->setEnabled(model.canSwap);
    connect(swap, &QAction::triggered, this, [this] {
        context_.coordinator.discovery().swapLeftRight();
        // One restart covers both sides, since the swap is complete before it.
        restartIfStreaming();
    });
    if (model.offersNone) {
        menu->addSeparator();
        // Clears this column's side alone and leaves the other side's assignment untouched.
        connect(menu->addAction(QStringLiteral("None")), &QAction::triggered, this, [this, side = side_] {
            auto& discovery = context_.coordinator.discovery();
            side == StereoChannelSide::left ? discovery.setLeftSpeakerID(std::nullopt)
                                            : discovery.setRightSpeakerID(std::nullopt);
            restartIfStreaming();
        });
    }
    return menu;
}

} // namespace tandrel
