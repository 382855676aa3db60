#pragma once

#include "ui/popover/PopoverContext.h"

#include <QWidget>

#include <string>

namespace tandrel {

class PopoverGlyph;
class PopoverText;
class TandrelBorderlessIconButton;
class TandrelTouchIconButton;

// The stream details under the speaker columns: the stream's quality with a shortcut to the
// audio settings, and the end-to-end latency with a button that copies the video offset. The
// copy shows a check mark until 1.6 s after it (each copy schedules its own reset on the main
// queue). Main thread only.
class StreamDetailsPanel final : public QWidget {
    Q_OBJECT
public:
    explicit StreamDetailsPanel(PopoverContext& context, QWidget* parent = nullptr);

    void render();
    void copyVideoOffset();

    PopoverText* latencyText() const { return latency_; }
    TandrelBorderlessIconButton* copyButton() const { return copyButton_; }
    TandrelTouchIconButton* settingsButton() const { return settingsButton_; }
    PopoverText* headline() const { return headline_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PopoverContext& context_;
    PopoverGlyph* qualitySymbol_;
    PopoverText* headline_;
    PopoverText* formatDetail_;
    TandrelTouchIconButton* settingsButton_;
    PopoverText* latency_;
    TandrelBorderlessIconButton* copyButton_;
    std::string copyable_; // the offset of the render that drew the button
};

} // namespace tandrel
