#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLabel;

namespace tandrel {

class SettingsView;
class TandrelBorderlessIconButton;

// The "Automation" tab: the URL scheme explained, and the ready-made command URLs, each with a
// button that puts exactly the URL on the clipboard and shows a check mark for 1.8 s from that
// copy (only the URL copied last shows it). Main thread only.
class AutomationTab final : public QWidget {
    Q_OBJECT
public:
    explicit AutomationTab(SettingsView& view, QWidget* parent = nullptr);

    QLabel* schemeTitle() const { return schemeTitle_; }
    QLabel* schemeDescription() const { return schemeDescription_; }
    const std::vector<TandrelBorderlessIconButton*>& copyButtons() const { return copyButtons_; }
    const std::optional<std::string>& copiedURLCommand() const { return copiedURLCommand_; }

private:
    QWidget* urlCommandRow(std::string_view title, std::string_view url);
    void copy(const std::string& url);
    void showCopiedState();

    QLabel* schemeTitle_ = nullptr;
    QLabel* schemeDescription_ = nullptr;
    std::vector<TandrelBorderlessIconButton*> copyButtons_;
    std::optional<std::string> copiedURLCommand_;
};

} // namespace tandrel
