/*
 * Builds a one-line row of child widgets for a key combination, once, in the constructor. A media
 * combination becomes an optional modifier text and a symbol cap; any other becomes a single text
 * whose key name comes from a keyboard layout shared by all labels. The class has no setter, so a
 * changed combination needs a new label.
 */
#include "ui/kit/TandrelKeyComboLabel.h"

#include "platform/input/XkbKeyLayout.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelMediaKeyCap.h"

#include <QHBoxLayout>

#include <algorithm>
#include <memory>

namespace tandrel {

namespace {

const KeyLayout* keyLayout()
{
    // Read once: the layout is asked of the X server, which is not worth a round trip per label.
    static const std::unique_ptr<KeyLayout> desktop = XkbKeyLayout::current();
    // The static owns the layout until the program exits, so this pointer is only borrowed and
    // must not be deleted.
    return desktop.get();
}

} // namespace

TandrelKeyComboLabel::TandrelKeyComboLabel(const KeyCombo& combo, qreal fontSize, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    const QFont font = kitFont(fontSize, QFont::DemiBold, KitFontDesign::rounded);
    if (const auto symbol = combo.mediaSymbolName()) {
        text_ = QString::fromStdString(combo.modifierDisplayString());
        // The length is passed along, so the conversion does not rely on a terminating null.
        mediaSymbolName_ = QString::fromUtf8(symbol->data(), qsizetype(symbol->size()));
        if (!text_.isEmpty()) {
            auto* modifiers = new KitText(text_, font, KitText::Role::primary, false, this);
            modifiers->setFixedSize(modifiers->sizeHint()); // never elided to make room
            row->addWidget(modifiers, 0, Qt::AlignVCenter);
        }
        row->addWidget(new TandrelMediaKeyCap(mediaSymbolName_, std::nullopt, mediaSymbolSize(fontSize), false, this),
                       0, Qt::AlignVCenter);
    } else {
        text_ = QString::fromStdString(combo.displayString(keyLayout()));
        row->addWidget(new KitText(text_, font, KitText::Role::primary, false, this), 0, Qt::AlignVCenter);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// A font of 13 gives a symbol of 12; a font of 10.5 would give 9.5 and is held at 10.
qreal TandrelKeyComboLabel::mediaSymbolSize(qreal fontSize) { return std::max(fontSize - 1, 10.0); }

} // namespace tandrel
