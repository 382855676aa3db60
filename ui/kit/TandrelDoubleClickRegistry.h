#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace tandrel {

class TandrelDoubleClickAnchor;

// Finds the anchor under a left double click and runs its action, without the control beneath
// ever seeing the double click (sliders would take it for a drag). One application event filter
// serves every anchor; it exists only while at least one anchor is registered. An anchor is
// registered while it is shown and enabled. Main thread only.
class TandrelDoubleClickRegistry final : public QObject {
    Q_OBJECT
public:
    static TandrelDoubleClickRegistry& shared();

    void registerAnchor(TandrelDoubleClickAnchor* anchor);
    void unregisterAnchor(TandrelDoubleClickAnchor* anchor);

    bool isFiltering() const { return filtering_; }
    std::size_t anchorCount() const;

    // Finds the first registered anchor, in registration order, that is enabled, visible, in
    // `window` and whose visible part holds `globalPosition`; posts its action to the main
    // queue and returns true. False when none matches.
    bool handleDoubleClick(const QWidget* window, QPointF globalPosition);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TandrelDoubleClickRegistry() = default;

    std::vector<QPointer<TandrelDoubleClickAnchor>> entries_;
    bool filtering_ = false;
    // The double click last examined: a double click that no anchor takes travels on to the
    // receiver's parents, and the filter sees it again.
    const QEvent* lastEvent_ = nullptr;
    quint64 lastTimestamp_ = 0;
};

// An invisible child laid over `control` (and resized with it): takes no mouse events, paints
// nothing, and runs `action` on the main queue when the user double-clicks the control.
// Disabling, hiding or destroying it takes it out of the registry. Main thread only.
class TandrelDoubleClickAnchor final : public QWidget {
    Q_OBJECT
public:
    TandrelDoubleClickAnchor(QWidget* control, std::function<void()> action);
    ~TandrelDoubleClickAnchor() override;

    void setAction(std::function<void()> action) { action_ = std::move(action); }
    const std::function<void()>& action() const { return action_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void syncRegistration();

    std::function<void()> action_;
};

} // namespace tandrel
