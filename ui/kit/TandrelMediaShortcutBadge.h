#pragma once

#include "hotkeys/MacMediaKey.h"

#include <QWidget>

#include <vector>

namespace tandrel {

// A media-key shortcut at a glance: the modifier text ("⌘ +", or "⌘ + ⇧ +" with Shift, 11.5
// semibold), then each key's cap without chrome (11), the caps split by a secondary "/" (11
// medium); spacing 4, padded 8 by 4 on a 5.5-radius fill of the primary colour at 0.10 (dark)
// or 0.07 (light). Main thread only.
class TandrelMediaShortcutBadge final : public QWidget {
    Q_OBJECT
public:
    TandrelMediaShortcutBadge(const QString& modifierSymbol, bool includeShift, std::vector<MacMediaKey> mediaKeys,
                              QWidget* parent = nullptr);

    // The text before the caps.
    static QString modifierText(const QString& modifierSymbol, bool includeShift);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tandrel
