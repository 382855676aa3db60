#pragma once

#include "core/Published.h"
#include "ui/popover/PopoverContext.h"

#include <QWidget>

#include <memory>
#include <vector>

namespace tandrel {

class AudioSourceCard;
class PopoverFooter;
class PopoverSoundControlCard;
class StereoPairHeroCard;

// The popover's content: a column 372 wide (12 of padding inside it, so each card gets 348) of
// the hero card, the sound card, the source card and the footer, spaced 10. It keeps only the
// view state its sections share and redraws from the coordinator on each of its changes, one
// redraw per main-queue turn; its height follows its contents. Tab walks its controls top to
// bottom, left to right, under the kit's focus ring. Main thread only.
class MenuBarContentView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 372;

    MenuBarContentView(std::shared_ptr<StereoCoordinator> coordinator, PopoverServices services,
                       QWidget* parent = nullptr);
    ~MenuBarContentView() override;

    // Redraws every section from the values as they stand now.
    void render();

    const PopoverViewState& viewState() const { return context_.state; }
    StereoPairHeroCard* heroCard() const { return hero_; }
    PopoverSoundControlCard* soundCard() const { return sound_; }
    AudioSourceCard* sourceCard() const { return sources_; }
    PopoverFooter* footer() const { return footer_; }

private:
    void scheduleRender();

    std::shared_ptr<StereoCoordinator> coordinator_;
    PopoverContext context_;
    StereoPairHeroCard* hero_;
    PopoverSoundControlCard* sound_;
    AudioSourceCard* sources_;
    PopoverFooter* footer_;
    std::vector<Subscription> subscriptions_;
    bool renderScheduled_ = false;
};

} // namespace tandrel
