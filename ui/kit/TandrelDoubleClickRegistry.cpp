/*
 * Catches left double clicks across the application and gives each to the first overlay widget
 * found under it. Overlays enter and leave one shared list as they are shown, hidden, enabled,
 * disabled or destroyed; the first entry installs the application event filter and removing the
 * last one takes it out. A double click that finds an overlay is swallowed, and the action is
 * queued so that it runs once event delivery is over.
 */
#include "ui/kit/TandrelDoubleClickRegistry.h"

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>

namespace tandrel {

TandrelDoubleClickRegistry& TandrelDoubleClickRegistry::shared()
{
    static TandrelDoubleClickRegistry* registry = new TandrelDoubleClickRegistry; // lives as long as the program
    return *registry;
}

void TandrelDoubleClickRegistry::registerAnchor(TandrelDoubleClickAnchor* anchor)
{
    // Showing and enabling can both lead here for the same anchor; one already listed keeps its
    // place, which matters because the first match wins.
    if (std::find(entries_.begin(), entries_.end(), anchor) == entries_.end())
        entries_.emplace_back(anchor);
    if (!filtering_) {
        qApp->installEventFilter(this);
        filtering_ = true;
    }
}

void TandrelDoubleClickRegistry::unregisterAnchor(TandrelDoubleClickAnchor* anchor)
{
    std::erase_if(entries_, [anchor](const QPointer<TandrelDoubleClickAnchor>& entry) {
        // Entries whose widget is already gone are dropped too, so they cannot keep the filter
        // installed.
        return entry.isNull() || entry.data() == anchor;
    });
    if (entries_.empty() && filtering_) {
        qApp->removeEventFilter(this);
        filtering_ = false;
    }
}

std::size_t TandrelDoubleClickRegistry::anchorCount() const
{
    return std::size_t(std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) { return !entry.isNull(); }));
}

bool TandrelDoubleClickRegistry::handleDoubleClick(const QWidget* window, QPointF globalPosition)
{
    for (const QPointer<TandrelDoubleClickAnchor>& entry : entries_) {
        TandrelDoubleClickAnchor* anchor = entry.data();
        if (!anchor || !anchor->isEnabled() || !anchor->isVisible() || anchor->window() != window)
            continue;
        // visibleRegion() is in the anchor's own coordinates and leaves out what its parents clip,
        // such as a part scrolled out of view.
        const QPoint local = anchor->mapFromGlobal(globalPosition).toPoint();
        if (!anchor->visibleRegion().contains(local))
            continue;
        // After the event handler has returned; dropped if the anchor goes first.
        QMetaObject::invokeMethod(anchor, [anchor] {
            // Read when the queued call runs, so a setAction() made in the meantime counts. With
            // an empty action the double click is still swallowed.
            if (anchor->action())
                anchor->action()();
        }, Qt::QueuedConnection);
        return true;
    }
    return false;
}

bool TandrelDoubleClickRegistry::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonDblClick || !watched->isWidgetType())
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    // The address alone would not do, since a later event can be created at the same one; the
    // timestamp tells them apart.
    if (event == lastEvent_ && mouse->timestamp() == lastTimestamp_)
        return false;
    lastEvent_ = event;
    lastTimestamp_ = mouse->timestamp();
    return handleDoubleClick(static_cast<QWidget*>(watched)->window(), mouse->globalPosition());
}

TandrelDoubleClickAnchor::TandrelDoubleClickAnchor(QWidget* control, std::function<void()> action)
    : QWidget(control), action_(std::move(action))
{
    // Presses, moves and releases must go on reaching the control beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(control->rect());
    control->installEventFilter(this);
    raise();
    show(); // shown with the control, now or when it is
    // Under a hidden control isVisible() is still false here, and registration waits for
    // showEvent().
    syncRegistration();
}

// Runs before QWidget's own teardown, while the list's QPointer still points here and can be
// matched.
TandrelDoubleClickAnchor::~TandrelDoubleClickAnchor() { TandrelDoubleClickRegistry::shared().unregisterAnchor(this); }

bool TandrelDoubleClickAnchor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void TandrelDoubleClickAnchor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    syncRegistration();
}

void TandrelDoubleClickAnchor::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    syncRegistration();
}

void TandrelDoubleClickAnchor::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Also arrives when the control is disabled, because child widgets follow their parent's
    // enabled state.
    if (event->type() == QEvent::EnabledChange)
        syncRegistration();
}

void TandrelDoubleClickAnchor::syncRegistration()
{
    auto& registry = TandrelDoubleClickRegistry::shared();
    if (isVisible() && isEnabled())
        registry.registerAnchor(this);
    else
        registry.unregisterAnchor(this);
}

} // namespace tandrel
