#pragma once

#include "ui/settings/model/SpeakerChoices.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace tandrel {

class KitText;
class SpeakerRowItem;
class TandrelButton;

// One channel column: the badge, "Left Channel" or "Right Channel" and the channel test button,
// over the speakers grouped by transport (titled when there are two groups or more), or
// "Scanning…" when there is none. Rows are rebuilt only when the listed speakers change; flags
// are written into the rows that stay. Main thread only.
class SpeakerColumnCard final : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(StereoChannelSide, std::optional<std::string> id)> onSelect;
        std::function<void(StereoChannelSide)> onTest;
        std::function<void(const std::string& key)> onEnter;
        std::function<void(const std::string& key)> onLeave;
    };

    SpeakerColumnCard(StereoChannelSide side, Callbacks callbacks, QWidget* parent = nullptr);

    void show(const SpeakerColumnModel& column, const std::optional<std::string>& hoveredKey);

    TandrelButton* testButton() const { return test_; }
    const std::vector<SpeakerRowItem*>& rows() const { return rows_; }
    SpeakerRowItem* row(const std::string& speakerID) const;
    QStringList groupTitles() const;
    bool showsScanning() const;

private:
    void rebuild(const SpeakerColumnModel& column);

    StereoChannelSide side_;
    Callbacks callbacks_;
    TandrelButton* test_;
    QWidget* list_ = nullptr;
    QVBoxLayout* listHolder_;
    std::vector<SpeakerRowItem*> rows_;
    std::vector<KitText*> groupTitles_;
    QWidget* scanning_ = nullptr;
    std::vector<std::string> shape_; // group titles and row keys of the rows shown
};

} // namespace tandrel
