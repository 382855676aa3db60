/*
 * Shows a list of permissions with their states and buttons, and carries out what a button stands
 * for. The constructor fixes the number of rows from the session type; refresh() then works out
 * their contents from the view's permission state, the login item and discovery, and hands them to
 * the rows by index. A click goes the other way: the row gives back the data it last showed, and
 * perform() acts on it. The Refresh button, a return to the application and a microphone answer
 * all have the view read the permission states again.
 */
#include "ui/settings/PermissionsTab.h"

#include "coordinator/DiscoveryControl.h"
#include "coordinator/StereoCoordinator.h"
#include "core/DiagnosticLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitText.h"
#include "ui/kit/Motion.h"
#include "ui/kit/TandrelButton.h"
#include "ui/kit/TandrelSettingsIconBadge.h"
#include "ui/settings/QtText.h"
#include "ui/settings/SettingsCapsule.h"
#include "ui/settings/SettingsCard.h"
#include "ui/settings/SettingsRefresh.h"
#include "ui/settings/SettingsView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace tandrel {

namespace {

SettingsCapsule::Style statusStyle()
{
    SettingsCapsule::Style style;
    style.fontSize = 10;
    style.fontWeight = QFont::DemiBold;
    style.fillOpacity = 0.14;
    style.dotSize = 5.5;
    return style;
}

// The row is the return value, so the button comes back through the reference for the tab to keep.
// The widgets are made without a parent and get one when the row's layouts take them in.
QWidget* overviewRow(const std::function<void()>& refresh, TandrelButton*& button)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new TandrelSettingsIconBadge("checkmark.shield.fill", std::nullopt, false), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new KitText("System Permissions", kitFont(13.5, QFont::DemiBold), KitText::Role::primary));
    texts->addWidget(new KitText("Tandrel uses native macOS permissions with no third-party audio drivers.",
                                 kitFont(11.5), KitText::Role::secondary, true));
    layout->addLayout(texts, 1);
    button = new TandrelButton("Refresh", {.icon = "arrow.clockwise"}, refresh);
    layout->addWidget(button, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

PermissionStatusRow::PermissionStatusRow(std::function<void(const PermissionRow&)> onButton, QWidget* parent)
    : QWidget(parent)
    , onButton_(std::move(onButton))
    , badge_(new TandrelSettingsIconBadge({}, std::nullopt, false, this))
    , title_(new KitText({}, kitFont(13, QFont::DemiBold), KitText::Role::primary, false, this))
    , status_(new SettingsCapsule({}, SettingsCapsule::Tone::orange, statusStyle(), this))
    , description_(new KitText({}, kitFont(11.5), KitText::Role::secondary, true, this))
    , note_(new KitText({}, kitFont(11.5), KitText::Role::secondary, true, this))
    , button_(new TandrelButton({}, {}, [this] {
        // row_ is read at the click, not when the button is made, so the handler gets the action
        // and pane address last passed to show().
        if (onButton_)
            onButton_(row_);
    }, this))
{
    setObjectName(QStringLiteral("PermissionStatusRow"));
    setMinimumHeight(36);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(badge_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3); // 2.5 between the title line and the description
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    titleLine->addWidget(title_);
    titleLine->addWidget(status_, 0, Qt::AlignVCenter);
    titleLine->addStretch(1);
    texts->addLayout(titleLine);
    texts->addWidget(description_);
    texts->addWidget(note_);
    // A hidden widget takes no room in the layout, so a row without a note stays compact. show()
    // brings it back when there is a text.
    note_->hide();
    layout->addLayout(texts, 1); // then at least the layout's 12 before the button
    layout->addWidget(button_, 0, Qt::AlignVCenter);
}

// Replaces the whole content of the row. Only the badge, the status capsule and the button's
// surface use the curve; the title, description and note change at once.
void PermissionStatusRow::show(const PermissionRow& row, const std::optional<MotionCurve>& motion)
{
    badge_->setSystemName(qText(row.icon), motion);
    row_ = row;
    title_->setText(qText(row.title));
    status_->setText(qText(row.statusLabel), motion);
    status_->setTone(row.isGranted ? SettingsCapsule::Tone::green : SettingsCapsule::Tone::orange, motion);
    description_->setText(qText(row.description));
    note_->setText(qText(row.note));
    note_->setVisible(!row.note.empty());
    button_->setTitle(qText(row.buttonTitle));
    // An empty title means no button. refresh() uses this to withdraw a button, and afterwards
    // leaves hidden ones out of the common width.
    button_->setVisible(!row.buttonTitle.empty());
    button_->setSurface(row.borderedButton ? TandrelButtonSurface::bordered : TandrelButtonSurface::adaptiveGlass, motion);
}

PermissionsTab::PermissionsTab(SettingsView& view, QWidget* parent) : QWidget(parent), view_(view)
{
    setObjectName(QStringLiteral("PermissionsTab"));
    auto* container = SettingsTabScrollContainer::fill(this);

    auto* overview = new SettingsSectionCard("Overview");
    overview->add(settingsCardRow(overviewRow([this] { view_.refreshPermissionsStatus(); }, refreshButton_)));
    container->addBlock(overview);

    auto* access = new SettingsSectionCard("Access");
    // Which rows there are depends on the session only, not on a state a refresh reads.
    PermissionRowInputs session;
    // Only the session type is filled in, as nothing else affects which rows exist. refresh()
    // pairs models and rows by index, so both calls to permissionRows() must agree on number and
    // order.
    session.isWayland = view_.services().permissions.isWayland;
    const std::size_t count = permissionRows(session).size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            access->add(settingsCardDivider());
        auto* row = new PermissionStatusRow([this](const PermissionRow& shown) { perform(shown); });
        rows_.push_back(row);
        access->add(settingsCardRow(row));
    }
    container->addBlock(access);

    view_.refresh().add(this, [this] { refresh(); });
    // Back from the system's settings: show what changed there without "Refresh".
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // While the tab is out of sight, coming back to the application triggers no new reading
        // from here.
        if (state == Qt::ApplicationActive && isVisible())
            view_.refreshPermissionsStatus();
    });
    refresh();
}

void PermissionsTab::refresh()
{
    const auto& services = view_.services();
    // The probe may be absent. The status is then empty, and loginItemEnabled() has only the
    // stored launch setting to go by.
    const auto loginStatus = services.permissions.loginItemStatus ? services.permissions.loginItemStatus()
                                                                  : std::optional<LoginItemStatus> {};
    const PermissionRowInputs inputs {view_.permissionState(),
        loginItemEnabled(loginStatus, view_.coordinator().launchAtLogin().get()),
        view_.coordinator().discovery().isBrowsing().get(), services.permissions.isWayland};
    // Only a change in one of these values animates the rows; other differences are shown at once.
    // On the first refresh shownKeys_ is empty, so the initial state appears without motion.
    const MotionKeys keys {inputs.state.hasAudioCapturePermission, inputs.state.micAuthStatus, inputs.localNetworkActive,
        inputs.state.hasAccessibilityPermission, inputs.state.notificationAuthGranted, inputs.loginItemEnabled};
    const std::optional<MotionCurve> motion = shownKeys_ && *shownKeys_ != keys
        ? std::optional(MotionCurve::spring(0.25, 0.85))
        : std::nullopt;
    shownKeys_ = keys;
    auto rows = permissionRows(inputs);
    // The microphone row is exempt because its button asks for access and doesn't depend on a
    // pane. For the other rows a pane that can't be opened clears the title, which makes show()
    // hide the button.
    for (auto& row : rows) {
        // "Desktop Settings…" only where it opens something here.
        if (row.action != PermissionAction::requestMicrophone && !view_.canOpenSystemSettingsPane(row.paneAddress))
            row.buttonTitle.clear();
    }
    for (std::size_t i = 0; i < rows.size() && i < rows_.size(); ++i)
        rows_[i]->show(rows[i], motion);
    // The buttons line up: one width, the widest title's.
    int width = 0;
    // The old common width is dropped first, so the column can shrink when a long title goes.
    // isHidden() asks whether the button itself was hidden; isVisible() would be false for all of
    // them while the tab is not yet on screen, and the width would come out as 0. Widths of 80 and
    // 120 with a hidden button of 150 give 120.
    for (auto* row : rows_) {
        row->button()->setMinimumWidth(0);
        if (!row->button()->isHidden())
            width = std::max(width, row->button()->sizeHint().width());
    }
    for (auto* row : rows_)
        row->button()->setMinimumWidth(width);
}

void PermissionsTab::perform(const PermissionRow& row)
{
    const auto& probes = view_.services().permissions;
    switch (row.action) {
    case PermissionAction::openPane:
        view_.openSystemSettingsPane(row.paneAddress);
        return;
    case PermissionAction::requestMicrophone:
        if (!probes.requestMicrophoneAccess)
            return;
        // The answer may come on any thread; the states are re-read on the main queue.
        probes.requestMicrophoneAccess([view = QPointer<SettingsView>(&view_)](bool) {
            // The view may be gone when the answer arrives, so the weak pointer is tested inside
            // the queued block, on the main queue. The answer's own value is ignored, since the
            // states are read again anyway.
            mainQueue().async([view] {
                if (view)
                    view->refreshPermissionsStatus();
            });
        });
        return;
    case PermissionAction::accessibility:
        // Under Wayland the prompt is skipped and a log entry written instead. Whether there was a
        // prompt, a log entry or neither, the settings pane is opened afterwards.
        if (probes.isWayland)
            DiagnosticLogger::shared().log(LogCategory::sync,
                "Accessibilité : une session Wayland ne permet pas les raccourcis globaux ; ouverture des réglages");
        else if (probes.promptAccessibility)
            probes.promptAccessibility();
        view_.openSystemSettingsPane(row.paneAddress);
        return;
    }
}

} // namespace tandrel
