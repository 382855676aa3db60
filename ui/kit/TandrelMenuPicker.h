#pragma once

#include "ui/kit/ButtonStyle.h"

#include <QToolButton>

#include <functional>
#include <optional>

class QMenu;

namespace tandrel {

// A compact menu button: optional leading symbol (medium, secondary, at the size's icon size),
// the title on one line elided at the tail, and the menu's up-down chevron. The menu opens on
// press; `menuContent` fills it afresh each time it opens. With `expandToFill` the button takes
// the row's width. Main thread only.
class TandrelMenuPicker final : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle)
public:
    TandrelMenuPicker(const QString& title, std::optional<QString> leadingIcon, TandrelControlSize size,
                      bool expandToFill, std::function<void(QMenu*)> menuContent, QWidget* parent = nullptr);

    QString title() const { return title_; }
    void setTitle(const QString& title);
    // The menu's items as they are built now (what the user sees on opening it).
    void rebuildMenu();

    // The width that shows `title` whole: a picker given its longest entry's never cuts one.
    int widthFor(const QString& title) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static qreal leadingIconSize(TandrelControlSize size);

    QString title_;
    std::optional<QString> leadingIcon_;
    TandrelControlSize size_;
    std::function<void(QMenu*)> menuContent_;
    QMenu* menu_;
};

} // namespace tandrel
