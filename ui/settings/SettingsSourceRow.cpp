#include "ui/settings/SettingsSourceRow.h"

#include "ui/kit/ButtonSurface.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitText.h"
#include "ui/kit/NativeRadioButton.h"
#include "ui/kit/SymbolIcon.h"
#include "ui/kit/TandrelSwitch.h"
#include "ui/kit/UiEnvironment.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tandrel {

namespace {

constexpr int kIconSlot = 30;
constexpr int kIconDrawn = 34;

// A theme name or a file path; a missing or unreadable icon gives a null pixmap.
QPixmap loadIcon(const std::optional<std::string>& name)
{
    if (!name)
        return {};
    const QString text = QString::fromStdString(*name);
    const QIcon icon = QFileInfo(text).isAbsolute() ? QIcon(text) : QIcon::fromTheme(text);
    return icon.isNull() ? QPixmap() : icon.pixmap(kIconDrawn, kIconDrawn);
}

QColor statusColor(SourceStatusStyle style, const KitPalette& palette)
{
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
    : QWidget(parent), model_(model), onSelect_(std::move(onSelect)), icon_(loadIcon(model.iconName))
{
    setMinimumHeight(48);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(12);
    auto* icon = new IconSlot(*this);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2.5);
    auto* title = new KitText(QString::fromStdString(model.title),
                              kitFont(13, model.isSelected ? QFont::DemiBold : QFont::Medium), KitText::Role::primary,
                              false, this);
    texts->addWidget(title);
    auto* status = new QHBoxLayout;
    status->setSpacing(5);
    const bool plain = model.statusStyle == SourceStatusStyle::plain;
    if (!plain) {
        auto* dot = new QWidget(this);
        dot->setFixedSize(6, 6);
        dot->setObjectName(QStringLiteral("statusDot"));
        status->addWidget(dot, 0, Qt::AlignVCenter);
    }
    const KitText::Role role = plain ? KitText::Role::secondary
        : model.statusStyle == SourceStatusStyle::playing ? KitText::Role::green
                                                          : KitText::Role::orange;
    auto* line = new KitText(QString::fromStdString(model.statusLine()), kitFont(11, plain ? QFont::Normal : QFont::Medium),
                             role, false, this);
    line->setObjectName(QStringLiteral("statusLine"));
    status->addWidget(line);
    status->addStretch(1);
    texts->addLayout(status);
    row->addLayout(texts, 1);

    if (useRadioButton) {
        auto* radio = new NativeRadioButton({}, model.isSelected, onSelect_, this);
        radio->setMinimumSize(36, 36);
        control_ = radio;
    } else {
        auto* toggle = new TandrelSwitch(this);
        toggle->setChecked(model.isSelected);
        connect(toggle, &QAbstractButton::toggled, this, [onToggle = std::move(onToggle)](bool on) {
            if (onToggle)
                onToggle(on);
        });
        control_ = toggle;
    }
    row->addWidget(control_, 0, Qt::AlignVCenter);
}

void SettingsSourceRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const QRectF bounds(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(model_.isSelected ? withOpacity(palette.accent, 0.13) : withOpacity(palette.primary, 0.025));
    painter.drawRoundedRect(bounds, 10, 10);
    strokeInside(painter, bounds, 10, 0.6, model_.isSelected ? withOpacity(palette.accent, 0.35) : withOpacity(Qt::white, 0.06));
    // The status dot, in the status colour of this scheme.
    if (model_.statusStyle != SourceStatusStyle::plain) {
        if (auto* dot = findChild<QWidget*>(QStringLiteral("statusDot"))) {
            painter.setBrush(statusColor(model_.statusStyle, palette));
            painter.drawEllipse(QRectF(dot->geometry()));
        }
    }
}

void SettingsSourceRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onSelect_)
        onSelect_();
}

} // namespace tandrel
