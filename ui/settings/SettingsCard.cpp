/*
 * Builds the frame of a settings tab: a scrolling, centred column of blocks, titled cards with a
 * painted body, and the rows and dividers stacked inside them. A page is filled with the scroll
 * container, cards are added to it as blocks, and rows are added to each card. The painting code
 * asks for the current traits on each paint, so no colours are stored. Clicks on a whole row are
 * caught by an event filter that belongs to the row.
 */
#include "ui/settings/SettingsCard.h"

#include "ui/kit/KitFont.h"
#include "ui/kit/KitPalette.h"
#include "ui/kit/KitScrollBarStyle.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelSettingsToggleRow.h"
#include "ui/kit/TandrelSwitch.h"
#include "ui/kit/UiEnvironment.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tandrel {

namespace {

constexpr int kRowInsetH = 14;
constexpr int kRowInsetV = 10;

// The card body: fill clipped to the rounded rectangle, then the border stroked inside it.
class CardBody final : public QWidget {
public:
    explicit CardBody(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("SettingsCardBody")); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto traits = UiEnvironment::traitsOf(this);
        const qreal radius = SettingsSectionCard::kCornerRadius;
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), radius, radius);
        painter.fillPath(shape, SettingsSectionCard::fillColor(traits));
        const qreal width = SettingsSectionCard::borderWidth(traits);
        // A pen is centred on its path, so the rectangle shrinks by half the pen width to keep the
        // stroke inside the widget. At width 0.6 the inset is 0.3 and the radius 11.7, which keeps
        // the border concentric with the fill.
        const QRectF inner = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
        painter.setPen(QPen(SettingsSectionCard::borderColor(traits), width));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(inner, radius - width / 2, radius - width / 2);
    }
};

// Spans the full card but paints its line inset, so the line starts where the content of a
// settingsCardRow starts. In a card 700 wide it runs for 672 from x = 14.
class CardDivider final : public QWidget {
public:
    CardDivider()
    {
        setObjectName(QStringLiteral("SettingsCardDivider"));
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const auto traits = UiEnvironment::traitsOf(this);
        painter.fillRect(QRect(kRowInsetH, 0, width() - 2 * kRowInsetH, 1),
                         settingsDividerColor(traits, UiEnvironment::paletteOf(this).separator));
    }
};

// Clicks anywhere in a widget (a press and a release inside it) run one action.
class WholeAreaClick final : public QObject {
public:
    // Being a child of the area, the filter is destroyed with it, so the plain area_ pointer needs
    // no check.
    WholeAreaClick(QWidget* area, std::function<void()> action) : QObject(area), area_(area), action_(std::move(action))
    {
        area->installEventFilter(this);
        area->setCursor(Qt::PointingHandCursor);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returning false leaves the event to its normal handling; a disabled area therefore runs
        // nothing.
        if (watched != area_ || !area_->isEnabled())
            return false;
        const bool press = event->type() == QEvent::MouseButtonPress;
        const bool release = event->type() == QEvent::MouseButtonRelease;
        // The type is tested first because the cast to QMouseEvent is valid only for mouse events.
        if ((!press && !release) || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        // Taking the press makes the release come here too.
        event->accept();
        // The action waits for the release, so dragging out of the area before letting go cancels
        // the click.
        if (release && area_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()) && action_)
            action_();
        return true;
    }

private:
    QWidget* area_;
    std::function<void()> action_;
};

} // namespace

// blocks_ is built on column_, so column_ has to stay declared before it in the class.
SettingsTabScrollContainer::SettingsTabScrollContainer(QWidget* parent)
    : QScrollArea(parent), column_(new QWidget), blocks_(new QVBoxLayout(column_))
{
    setObjectName(QStringLiteral("SettingsTabScrollContainer"));
    // The canvas follows the viewport's width, which the centring below relies on, as there is no
    // horizontal scroll bar.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from one control of the page to the next, not to the page as a whole (Tab into
    // a control scrolls it into sight).
    setFocusPolicy(Qt::NoFocus);
    // The kit's bar: a thumb in the scheme's colour over the detail area's own background.
    KitScrollBarStyle::applyTo(verticalScrollBar());
    // The detail area's own background shows through.
    viewport()->setAutoFillBackground(false);

    auto* canvas = new QWidget;
    auto* centring = new QHBoxLayout(canvas);
    centring->setContentsMargins(0, 0, 0, 0);
    centring->addStretch(0);
    // The column takes the width first, up to its maximum; what is left goes to the stretches on
    // both sides. A canvas 1000 wide gives a column of 740 with 130 on each side.
    centring->addWidget(column_, 1);
    centring->addStretch(0);
    column_->setMaximumWidth(kMaxWidth);
    blocks_->setContentsMargins(kHorizontalInset, kVerticalInset, kHorizontalInset, kVerticalInset);
    blocks_->setSpacing(kSpacing);
    // This stretch stays last and takes the spare height, so that a few short blocks sit at the
    // top.
    blocks_->addStretch(1);
    setWidget(canvas);
    canvas->setAutoFillBackground(false); // setWidget turned it on
}

// The page must not have a layout yet, since Qt refuses to install a second one.
SettingsTabScrollContainer* SettingsTabScrollContainer::fill(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* container = new SettingsTabScrollContainer(page);
    layout->addWidget(container);
    return container;
}

void SettingsTabScrollContainer::addBlock(QWidget* block)
{
    // count() - 1 is the index of the closing stretch, so the first block goes in at 0, the next
    // at 1, each above the stretch.
    blocks_->insertWidget(blocks_->count() - 1, block);
}

SettingsSectionCard::SettingsSectionCard(const QString& title, QWidget* parent)
    : QWidget(parent)
    , title_(new KitText(title, kitFont(13, QFont::DemiBold), KitText::Role::primary, false, this))
    , body_(new CardBody(this))
    , rows_(new QVBoxLayout(body_))
{
    setObjectName(QStringLiteral("SettingsSectionCard"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(4, 0, 0, 0);
    titleRow->addWidget(title_);
    titleRow->addStretch();
    stack->addLayout(titleRow);
    stack->addWidget(body_);
    rows_->setContentsMargins(0, 0, 0, 0);
    // Rows bring their own vertical inset, so no spacing is added that would set the dividers
    // apart from them.
    rows_->setSpacing(0);
}

void SettingsSectionCard::add(QWidget* row)
{
    rows_->addWidget(row);
}

QString SettingsSectionCard::title() const
{
    return title_->text();
}

QColor SettingsSectionCard::fillColor(const UiTraits& traits)
{
    // Light: the platform's quaternary system fill, black at 5 %.
    return traits.isDark ? withOpacity(Qt::white, 0.05) : withOpacity(Qt::black, 0.05);
}

QColor SettingsSectionCard::borderColor(const UiTraits& traits)
{
    if (traits.increasedContrast)
        return KitPalette::make(traits, QPalette()).separator;
    return traits.isDark ? withOpacity(Qt::white, 0.09) : withOpacity(Qt::black, 0.08);
}

qreal SettingsSectionCard::borderWidth(const UiTraits& traits)
{
    return traits.increasedContrast ? 1.0 : 0.6;
}

QWidget* settingsCardRow(QWidget* content)
{
    // The frame starts without a parent and gets one when it is added to a card; until then the
    // caller owns it.
    auto* frame = new QWidget;
    frame->setObjectName(QStringLiteral("SettingsCardRow"));
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(kRowInsetH, kRowInsetV, kRowInsetH, kRowInsetV);
    layout->setSpacing(0);
    layout->addWidget(content, 1);
    return frame;
}

QWidget* settingsCardDivider()
{
    return new CardDivider;
}

QColor settingsDividerColor(const UiTraits& traits, const QColor& separator)
{
    // Scales the alpha the separator already has instead of replacing it: an alpha of 0.5 becomes
    // 0.35 in light and 0.225 in dark.
    return withOpacity(separator, separator.alphaF() * (traits.isDark ? 0.45 : 0.7));
}

void onWholeAreaClick(QWidget* area, std::function<void()> action)
{
    // Not leaked: the area is passed on as the QObject parent and deletes it.
    new WholeAreaClick(area, std::move(action));
}

TandrelSettingsToggleRow* settingsToggleRow(const QString& icon, const QString& title, const QString& subtitle,
                                            bool isOn, std::function<void(bool)> onChange)
{
    auto* row = new TandrelSettingsToggleRow(icon, title, subtitle, isOn, std::move(onChange));
    row->setMinimumHeight(36);
    // The click goes through the switch itself, because onChange has already been moved into the
    // row above.
    onWholeAreaClick(row, [row] { row->toggle()->click(); });
    return row;
}

} // namespace tandrel
