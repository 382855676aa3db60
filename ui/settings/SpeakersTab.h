#pragma once

#include "coordinator/SingleSpeakerMode.h"
#include "ui/settings/model/SpeakerChoices.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace tandrel {

class KitSymbol;
class KitText;
class NativeRadioButton;
class SettingsView;
class SpeakerAlignmentCards;
class SpeakerColumnCard;
class TandrelButton;

// The "Speakers & Sync" tab: the "Speakers" card (two channel columns, or the scanning state;
// the both-Bluetooth warning; Swap and Refresh; the pair memory), the "Single Speaker" card,
// then the alignment and latency cards. A choice or a swap while streaming restarts the stream
// on the new pair. Main thread only.
class SpeakersTab final : public QWidget {
    Q_OBJECT
public:
    explicit SpeakersTab(SettingsView& view, QWidget* parent = nullptr);

    SpeakerColumnCard* column(StereoChannelSide side) const;
    QWidget* emptyState() const { return emptyState_; }
    TandrelButton* localNetworkButton() const { return localNetwork_; }
    QWidget* bluetoothWarning() const { return bluetoothWarning_; }
    TandrelButton* swapButton() const { return swap_; }
    TandrelButton* refreshButton() const { return refresh_; }
    QWidget* pairMemory() const { return pairMemory_; }
    KitSymbol* bookmark() const { return bookmark_; }
    TandrelButton* resetButton() const { return reset_; }
    NativeRadioButton* singleSpeakerRadio(SingleSpeakerMode mode) const;
    QWidget* singleSpeakerRow(SingleSpeakerMode mode) const;
    SpeakerAlignmentCards& alignment() const { return *alignment_; }
    const std::optional<std::string>& hoveredSpeakerRowKey() const { return hover_.key(); }

private:
    QWidget* buildSpeakersCard();
    QWidget* buildSingleSpeakerCard();
    void refresh();
    void assign(StereoChannelSide side, std::optional<std::string> id);
    void swapSides();
    void testChannel(StereoChannelSide side);
    void restartIfStreaming();

    SettingsView& view_;
    SpeakerRowHover hover_;
    QWidget* columns_ = nullptr;
    SpeakerColumnCard* left_ = nullptr;
    SpeakerColumnCard* right_ = nullptr;
    QWidget* emptyState_ = nullptr;
    TandrelButton* localNetwork_ = nullptr;
    QWidget* bluetoothDivider_ = nullptr;
    QWidget* bluetoothWarning_ = nullptr;
    TandrelButton* swap_ = nullptr;
    TandrelButton* refresh_ = nullptr;
    QWidget* pairMemoryDivider_ = nullptr;
    QWidget* pairMemory_ = nullptr;
    KitSymbol* bookmark_ = nullptr;
    TandrelButton* reset_ = nullptr;
    struct ModeRow {
        SingleSpeakerMode mode;
        QWidget* row;
        NativeRadioButton* radio;
        KitText* title;
    };
    std::vector<ModeRow> modeRows_;
    SpeakerAlignmentCards* alignment_ = nullptr;
};

} // namespace tandrel
