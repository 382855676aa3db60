/*
 * Joins a sidebar, a title and a stack of ready-made pages, and decides when they are written.
 * Model notices arrive through watchModel() and become scheduled refreshes; refresh_ is off while
 * the view is hidden and, through isInSight(), passes over pages behind the selected one. What was
 * missed that way is made up for by an immediate refresh in selectTab() and showEvent(). Tab
 * requests are taken by consumeRequestedTab(), on showing or, while shown, as they come.
 */
#include "ui/settings/SettingsView.h"

#include "coordinator/CaptureControl.h"
#include "coordinator/DiscoveryControl.h"
#include "coordinator/ProcessMonitorControl.h"
#include "coordinator/StereoCoordinator.h"
#include "hotkeys/HotKeyControl.h"
#include "core/DiagnosticLogger.h"
#include "ui/kit/KitFocusRing.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitPalette.h"
#include "ui/kit/KitText.h"
#include "ui/kit/OpenFailureMessage.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/settings/QtText.h"
#include "ui/settings/SettingsCard.h"
#include "ui/settings/SettingsRefresh.h"
#include "ui/settings/SettingsSidebar.h"
#include "ui/settings/SettingsTabContents.h"
#include "ui/settings/model/SettingsTabCatalog.h"
#include "ui/settings/model/ShortcutRecording.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <stdexcept>

namespace tandrel {

SettingsView::SettingsView(SettingsServices services, DesktopAppearanceBridge* appearance, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), appearance_(appearance), refresh_(new SettingsRefresh(this))
{
    if (!services_.coordinator)
        throw std::invalid_argument("SettingsView needs the coordinator");
    setObjectName(QStringLiteral("SettingsView"));
    // No maximum: the detail area (and its scroll bar) reaches the window's edge however wide the
    // window is; each tab's column stops growing at its own width and stays centred.
    setMinimumSize(kMinimumSize);
    recording_ = std::make_unique<ShortcutRecording>(services_.keyMonitor, services_.coordinator->hotKeys(),
                                                     [this] { refresh_->schedule(); });

    sidebar_ = new SettingsSidebar([this](SettingsTab tab) { selectTab(tab); },
                                   [this](const QString&) { applySearch(); }, this);
    auto* detail = new QWidget(this);
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    title_ = new KitText({}, kitFont(15, QFont::Bold), KitText::Role::primary, false, detail);
    title_->setObjectName(QStringLiteral("SettingsDetailTitle"));
    stack_ = new QStackedWidget(detail);
    auto* titleBar = new QHBoxLayout;
    titleBar->setContentsMargins(SettingsTabScrollContainer::kHorizontalInset, 0, 0, 0);
    titleBar->addWidget(title_);
    auto* titleFrame = new QWidget(detail);
    titleFrame->setFixedHeight(44);
    titleFrame->setLayout(titleBar);
    detailLayout->addWidget(titleFrame);
    detailLayout->addWidget(stack_, 1);

    // The user may drag the sidebar between its minimum and maximum widths.
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    split->addWidget(sidebar_);
    split->addWidget(detail);
    split->setStretchFactor(1, 1);
    split->setSizes({SettingsSidebar::kIdealWidth, kIdealSize.width() - SettingsSidebar::kIdealWidth});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    new KitFocusRing(this);
    // Page constructors get a view that is not finished: refresh() and recordingAction() work by
    // now, but tabContent() finds only the pages made before.
    for (auto tab : kAllSettingsTabs) {
        auto* page = makeSettingsTabContent(tab, *this);
        pages_[tab] = page;
        stack_->addWidget(page);
    }
    // Built at launch and hidden most of the time: widgets are written only while shown, and
    // only the selected tab's.
    refresh_->setOnScreen(false);
    refresh_->setReceiverFilter([this](const QObject* receiver) { return isInSight(receiver); });
    watchModel();
    // The same tab selectedTab_ starts with, so nothing counts as changed, yet the call is needed
    // to set the page, the title and the sidebar's selection.
    selectTab(SettingsTab::speakers);
}

// Defined here, where ShortcutRecording is a complete type, as the unique_ptr needs to delete it.
SettingsView::~SettingsView() = default;

void SettingsView::watchModel()
{
    auto& coordinator = *services_.coordinator;
    const auto schedule = [this] { refresh_->schedule(); };
    refresh_->watch(coordinator.objectWillChange().subscribe(schedule));
    refresh_->watch(coordinator.discovery().observeChanges(schedule));
    refresh_->watch(coordinator.processMonitor().observeChanges(schedule));
    refresh_->watch(coordinator.capture().observeChanges(schedule));
    if (auto* hotKeys = coordinator.hotKeys())
        refresh_->watch(hotKeys->observeChanges(schedule));
    // Requests and timeouts that change while the window shows are followed at once.
    refresh_->watch(coordinator.requestedSettingsTab().subscribe([this](const std::optional<SettingsTab>& tab) {
        // Queued because consumeRequestedTab() clears the very value whose notice is being sent. A
        // request made while hidden waits for showEvent(). If two come before the queued call
        // runs, the later one wins and the second call finds nothing left.
        if (isShown_ && tab)
            QMetaObject::invokeMethod(this, [this] { consumeRequestedTab(); }, Qt::QueuedConnection);
    }));
    refresh_->watch(coordinator.autoStopSilenceMinutes().subscribe([this](const int& minutes) {
        // Turned on here but never off: a preset value leaves a custom mode chosen by hand as it
        // is. showEvent() sets the flag afresh from the minutes alone.
        if (isShown_ && !isPresetSilenceMinutes(minutes))
            isCustomSilenceModeSelected_ = true;
    }));
}

void SettingsView::selectTab(SettingsTab tab)
{
    const bool changed = selectedTab_ != tab;
    selectedTab_ = tab;
    stack_->setCurrentWidget(pages_.at(tab));
    title_->setText(qText(settingsTabTitle(tab)));
    sidebar_->setSelectedTab(tab);
    // The page coming into sight missed the refreshes while it was behind the others.
    if (changed && isShown_)
        refresh_->refreshNow();
}

bool SettingsView::isInSight(const QObject* receiver) const
{
    // Climbs from the receiver to the page holding it, the ancestor whose parent is stack_. A
    // button deep in the mixer page counts only while that page is current; the sidebar, or a null
    // receiver, never meets stack_ and counts as in sight.
    for (const QObject* object = receiver; object; object = object->parent()) {
        if (object->parent() == stack_)
            return object == stack_->currentWidget();
    }
    return true;
}

QString SettingsView::searchText() const
{
    return sidebar_->searchField()->text();
}

void SettingsView::setSearchText(const QString& text)
{
    sidebar_->searchField()->setText(text);
}

void SettingsView::applySearch()
{
    // No match leaves the sidebar empty and the detail as it was.
    sidebar_->showSections(filteredSidebarSections(searchText().toStdString()));
}

void SettingsView::setTabContent(SettingsTab tab, QWidget* content)
{
    auto* old = pages_.at(tab);
    const int index = stack_->indexOf(old);
    // Inserting at the old index keeps the order of the pages and pushes the old one to the next
    // place, from where it is removed. Removing does not delete it; deleteLater() does, once any
    // event it is handling has returned.
    stack_->insertWidget(index, content);
    stack_->removeWidget(old);
    old->deleteLater();
    pages_[tab] = content;
    // Removing the current page makes the stack pick another by itself, so the new one is chosen
    // explicitly.
    if (selectedTab_ == tab)
        stack_->setCurrentWidget(content);
}

QString SettingsView::detailTitle() const
{
    return title_->text();
}

void SettingsView::startRecordingShortcut(HotKeyAction action)
{
    recording_->start(action);
}

void SettingsView::stopRecordingShortcut()
{
    recording_->stop();
}

std::optional<HotKeyAction> SettingsView::recordingAction() const
{
    return recording_->recordingAction();
}

void SettingsView::refreshPermissionsStatus()
{
    const auto& coordinator = *services_.coordinator;
    // A snapshot: later changes in capturing or notifications do not alter it until this runs
    // again, as it does on each showing.
    permissionState_ = readPermissionState(services_.permissions,
        {coordinator.capture().isCapturing().get(), coordinator.enableNotifications().get()});
    refresh_->schedule();
}

void SettingsView::openSystemSettingsPane(std::string_view address)
{
    if (address.empty() || !services_.openSystemSettingsPane) {
        DiagnosticLogger::shared().log(LogCategory::sync, "Réglages système : aucune page à ouvrir", true);
        return;
    }
    services_.openSystemSettingsPane(address, openFailureMessageOver(this));
}

bool SettingsView::canOpenSystemSettingsPane(std::string_view address) const
{
    if (address.empty() || !services_.openSystemSettingsPane)
        return false;
    // Without a service to ask, a non-empty address counts as openable, provided there is one to
    // open it.
    return !services_.canOpenSystemSettingsPane || services_.canOpenSystemSettingsPane(address);
}

void SettingsView::consumeRequestedTab()
{
    auto& coordinator = *services_.coordinator;
    if (auto tab = coordinator.requestedSettingsTab().get()) {
        selectTab(*tab);
        // Cleared once taken, so the next showing does not jump back to this tab.
        coordinator.setRequestedSettingsTab(std::nullopt);
    }
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Left until the view is shown because window() is then the real top-level window; for a view
    // not yet placed in one, window() is the view itself.
    if (!UiEnvironment::of(this))
        new UiEnvironment(window(), appearance_);
    if (isShown_)
        return;
    // The requested tab first, so that the one refresh of the showing writes the page in sight.
    consumeRequestedTab();
    // Set only after the tab is taken: until then selectTab() sees a hidden view and does no
    // refresh of its own.
    isShown_ = true;
    refresh_->setOnScreen(true);
    isCustomSilenceModeSelected_ = !isPresetSilenceMinutes(services_.coordinator->autoStopSilenceMinutes().get());
    refreshPermissionsStatus();
    refresh_->refreshNow();
}

void SettingsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!isShown_)
        return;
    isShown_ = false;
    refresh_->setOnScreen(false);
    stopRecordingShortcut();
}

void SettingsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), UiEnvironment::paletteOf(this).windowBackground);
}

} // namespace tandrel
