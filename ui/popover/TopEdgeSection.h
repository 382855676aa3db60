#pragma once

#include <QWidget>

namespace tandrel {

// A section whose content hangs from its bottom edge at the content's own height: given less
// height (while `revealVertically` opens or closes it) it shows the content's lower part, so the
// content comes down from the top edge as the section opens and goes back up as it closes.
// Main thread only.
class TopEdgeSection final : public QWidget {
    Q_OBJECT
public:
    // Takes `content` as its child.
    explicit TopEdgeSection(QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }

    QSize sizeHint() const override { return content_->sizeHint(); }
    QSize minimumSizeHint() const override { return content_->minimumSizeHint(); }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeContent();

    QWidget* content_;
};

} // namespace tandrel
