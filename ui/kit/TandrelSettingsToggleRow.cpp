/*
 * Lays out a badge, texts and a switch in a row, and passes the switch's changes on to the owner.
 * The on or off state lives in the switch alone: isOn() reads it there, and setOn() writes it with
 * signals blocked, so the owner's own writes do not come back through onChange_.
 */
#include "ui/kit/TandrelSettingsToggleRow.h"

#include "ui/kit/KitFont.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelSettingsIconBadge.h"
#include "ui/kit/TandrelSwitch.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tandrel {

TandrelSettingsToggleRow::TandrelSettingsToggleRow(const QString& icon, const QString& title, const QString& subtitle,
                                                   bool isOn, std::function<void(bool)> onChange, QWidget* parent)
    : QWidget(parent), switch_(new TandrelSwitch(this)), onChange_(std::move(onChange))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(12);
    row->addWidget(new TandrelSettingsIconBadge(icon, std::nullopt, false, this), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addStretch(); // stretches above and below centre the texts vertically
    texts->addWidget(new KitText(title, kitFont(13, QFont::DemiBold), KitText::Role::primary, false, this));
    // For an empty subtitle subtitle_ stays null, which subtitle() and setSubtitle() check for,
    // and the title is centred on its own.
    if (!subtitle.isEmpty()) {
        subtitle_ = new KitText(subtitle, kitFont(11.5), KitText::Role::secondary, true, this);
        texts->addWidget(subtitle_);
    }
    texts->addStretch();
    row->addLayout(texts, 1); // the row's spacing of 12 is the spacer's minimum before the switch
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    // The 30 high badge and the margins of 2 come to 34, so a row with little text is still raised
    // to 36.
    setMinimumHeight(36);
    // Set before the connection below, so the starting state is not reported as a change.
    switch_->setChecked(isOn);
    connect(switch_, &QAbstractButton::toggled, this, [this](bool on) {
        if (onChange_)
            onChange_(on);
    });
}

QString TandrelSettingsToggleRow::subtitle() const { return subtitle_ ? subtitle_->text() : QString(); }

void TandrelSettingsToggleRow::setSubtitle(const QString& subtitle, const std::optional<MotionCurve>& motion)
{
    if (subtitle_)
        subtitle_->setText(subtitle, motion);
}

bool TandrelSettingsToggleRow::isOn() const { return switch_->isChecked(); }

void TandrelSettingsToggleRow::setOn(bool on)
{
    // An owner that answers onChange_ with setOn() would otherwise be called again on a differing
    // state. Anything else connected to the switch misses this change too; signals resume when the
    // blocker goes out of scope.
    const QSignalBlocker quiet(switch_);
    switch_->setChecked(on);
}

} // namespace tandrel
