#pragma once

#include "hotkeys/KeyCombo.h"

#include <QWidget>

namespace tandrel {

// One line for a key combination, semibold at `fontSize`, in the primary colour. A media key's
// combination shows its modifiers (left out when none) and the media symbol at the larger of
// `fontSize` − 1 and 10, spaced 3; any other shows the modifiers and the key's name ("⌃⌘Space"),
// the name read from the desktop's keyboard layout. Main thread only.
class TandrelKeyComboLabel final : public QWidget {
    Q_OBJECT
public:
    TandrelKeyComboLabel(const KeyCombo& combo, qreal fontSize, QWidget* parent = nullptr);

    // The text shown: the modifiers alone for a media key.
    QString text() const { return text_; }
    // The media symbol's name; empty for other keys.
    QString mediaSymbolName() const { return mediaSymbolName_; }
    static qreal mediaSymbolSize(qreal fontSize);

private:
    QString text_;
    QString mediaSymbolName_;
};

} // namespace tandrel
