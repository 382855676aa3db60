#pragma once

#include "capture/AudioRoutingMode.h"
#include "core/Published.h"
#include "ui/popover/PopoverContext.h"
#include "ui/popover/PopoverPaint.h"

#include <vector>

class QVBoxLayout;

namespace tandrel {

class PopoverText;
class SourceRow;

// The audio source card: "Audio Sources" with the routing summary while applications are
// chosen, the "All Mac Audio" row and one row per application the process monitor lists. A row's
// action springs the selection over; so does a change of routing mode or of single-source mode.
// The summary and the rows' radio buttons or switches fade in and out with the same motion.
// Main thread only.
class AudioSourceCard final : public PopoverCard {
    Q_OBJECT
public:
    explicit AudioSourceCard(PopoverContext& context, QWidget* parent = nullptr);

    void render();

    const std::vector<SourceRow*>& rows() const { return rows_; }
    PopoverText* summary() const { return summary_; }

protected:
    // While shown, the card holds a use of the application list, which keeps it fresh.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    SourceRow* makeRow(); // a row acting for the model it shows when asked

    PopoverContext& context_;
    PopoverText* summary_;
    QVBoxLayout* list_;
    std::vector<SourceRow*> rows_;
    std::vector<SourceRow*> leaving_; // rows taken away, closing with the motion that took them
    KeyedValue<AudioRoutingMode> routingMode_;
    KeyedValue<bool> singleSource_;
    Subscription listUse_;
};

} // namespace tandrel
