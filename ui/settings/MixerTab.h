/*
 * Declares a settings page whose widgets are made once by the card builders and updated from then
 * on by refresh() and the show methods it calls. The accessors hand out pointers to widgets that
 * stay the tab's own. The fixed widgets keep their address for the life of the tab, while source
 * rows and codec chips are created and deleted as the state changes.
 */
#pragma once

#include "ui/settings/model/AudioSourcesModel.h"
#include "ui/settings/model/MixerTabModel.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QVBoxLayout;

namespace tandrel {

class DisplayLinkVUMeterBar;
class KitText;
class MotionAnimation;
class MotionCurve;
class SettingsSectionCard;
class SettingsSourceRow;
class SettingsView;
class TandrelButton;
class TandrelSettingsIconBadge;
class TandrelSettingsToggleRow;

// The "Audio & Sources" tab: "Stream" (status, Stream/Stop, both channels with their meters),
// "Audio Quality" (the live format while streaming), "Volume & Balance" (the DSP's rows and two
// display switches), "Source Routing" and "Audio Sources". What it shows comes from the
// coordinator at each refresh (MixerTabModel, AudioSourcesModel); every control calls it.
// Main thread only.
class MixerTab final : public QWidget {
    Q_OBJECT
public:
    explicit MixerTab(SettingsView& view, QWidget* parent = nullptr);

    TandrelButton* streamButton() const { return streamButton_; }
    KitText* statusBanner() const { return banner_; }
    KitText* channelLabel(bool left) const { return left ? leftLabel_ : rightLabel_; }
    DisplayLinkVUMeterBar* meter(bool left) const { return left ? leftMeter_ : rightMeter_; }
    QWidget* qualityFormatBlock() const { return formatBlock_; }
    QWidget* qualityPlaceholder() const { return placeholder_; }
    TandrelSettingsIconBadge* streamBadge() const { return streamBadge_; }
    TandrelSettingsIconBadge* qualityBadge() const { return formatBadge_; }
    KitText* qualityPill() const { return pill_; }
    QWidget* codecBlock() const { return codecBlock_; }
    // The three display switches, then the three routing switches.
    const std::vector<TandrelSettingsToggleRow*>& toggles() const { return toggles_; }
    // Changes when sources come and go. A row that has left is deleted later, so don't hold on to
    // these pointers across a refresh.
    const std::vector<SettingsSourceRow*>& sourceRows() const { return sourceRows_; }

private:
    SettingsSectionCard* streamCard();
    SettingsSectionCard* qualityCard();
    SettingsSectionCard* volumeCard();
    SettingsSectionCard* routingCard();
    SettingsSectionCard* sourcesCard();
    TandrelSettingsToggleRow* toggle(SettingsSectionCard* card, const char* icon, const char* title, const char* subtitle,
                                     std::function<bool()> read, std::function<void(bool)> write);
    void refresh();
    void showStreamTint(bool stops);
    void showQuality(const std::optional<QualityFormatModel>& format, const MotionCurve& textMotion);
    void showFormat(const QualityFormatModel& format, const MotionCurve& textMotion);
    void showSources();
    SettingsSourceRow* makeSourceRow(const AudioSourceRowModel& model, bool radio);
    void toggleAllMacAudio(bool on);

    SettingsView& view_;
    TandrelSettingsIconBadge* streamBadge_ = nullptr;
    KitText* banner_ = nullptr;
    TandrelButton* streamButton_ = nullptr;
    // Whether the button last showed its stop state; empty until the first refresh, which is how
    // that one avoids a motion.
    std::optional<bool> shownStops_;
    // Becomes null by itself when the animation object is destroyed, so showStreamTint() can test
    // it to tell rest from motion.
    QPointer<MotionAnimation> tintMotion_;
    KitText* leftLabel_ = nullptr;
    KitText* rightLabel_ = nullptr;
    DisplayLinkVUMeterBar* leftMeter_ = nullptr;
    DisplayLinkVUMeterBar* rightMeter_ = nullptr;
    QWidget* formatBlock_ = nullptr;
    QWidget* placeholder_ = nullptr;
    TandrelSettingsIconBadge* formatBadge_ = nullptr;
    KitText* pill_ = nullptr;
    KitText* headline_ = nullptr;
    KitText* detail_ = nullptr;
    QWidget* codecBlock_ = nullptr;
    // The layout inside codecBlock_. Its contents are deleted and rebuilt by showFormat() whenever
    // there are chips, so no pointer to a chip is kept.
    QVBoxLayout* codecRow_ = nullptr;
    // Each switch with the function that reads its setting. toggle() fills this and toggles_
    // together.
    std::vector<std::pair<TandrelSettingsToggleRow*, std::function<bool()>>> bindings_;
    std::vector<TandrelSettingsToggleRow*> toggles_;
    QVBoxLayout* sourcesList_ = nullptr;
    // The current sources only, in their order. A row that is fading out is no longer here but is
    // still in sourcesList_.
    std::vector<SettingsSourceRow*> sourceRows_;
    // The models last given to sourceRows_; an unchanged list lets showSources() stop early.
    std::vector<AudioSourceRowModel> shownSources_;
    bool shownRadio_ = false;
};

} // namespace tandrel
