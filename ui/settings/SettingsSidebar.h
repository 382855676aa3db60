#pragma once

#include "coordinator/SettingsTab.h"
#include "ui/settings/model/SettingsTabCatalog.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace tandrel {

class KitText;

// One tab in the sidebar: its symbol and title across the whole row (at least 38 high); the
// whole rectangle selects it. Main thread only.
class SettingsSidebarRow final : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName)
public:
    SettingsSidebarRow(SettingsTab tab, QWidget* parent = nullptr);

    SettingsTab tab() const { return tab_; }
    QString symbolName() const;
    bool isSelectedTab() const { return selected_; }
    void setSelectedTab(bool selected);
    // The row the keyboard is on while the list has focus: drawn with a focus ring.
    bool isKeyboardCurrent() const { return keyboardCurrent_; }
    void setKeyboardCurrent(bool current);

    static constexpr int kMinimumHeight = 38;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SettingsTab tab_;
    bool selected_ = false;
    bool keyboardCurrent_ = false;
};

// The searchable sidebar: the "Search" field above the sections "Audio", "System" and "Help"
// with unselectable headers. A section whose tabs the search leaves out disappears with its
// header. The field and the list are two stops of the window's tab order: in the list the arrow
// keys move between the rows shown and Return (or Space) chooses one. Main thread only.
class SettingsSidebar final : public QWidget {
    Q_OBJECT
public:
    SettingsSidebar(std::function<void(SettingsTab)> onSelect, std::function<void(const QString&)> onSearch,
                    QWidget* parent = nullptr);

    QLineEdit* searchField() const { return search_; }
    // The list's focus stop.
    QWidget* list() const { return list_; }
    std::optional<SettingsTab> keyboardTab() const { return keyboardTab_; }
    // Shows these sections and tabs only, in the catalogue's order.
    void showSections(const std::vector<SettingsSidebarSection>& sections);
    void setSelectedTab(SettingsTab tab);

    SettingsSidebarRow* row(SettingsTab tab) const { return rows_.at(tab); }
    // The section headers shown now, in order.
    QStringList visibleSectionTitles() const;

    static constexpr int kMinimumWidth = 200;
    static constexpr int kIdealWidth = 230;
    static constexpr int kMaximumWidth = 280;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The rows shown, in the list's order.
    std::vector<SettingsSidebarRow*> shownRows() const;
    void moveKeyboard(std::optional<SettingsTab> tab);
    bool handleListKey(int key);

    std::function<void(SettingsTab)> onSelect_;
    QLineEdit* search_;
    QWidget* list_;
    QScrollArea* scroll_;
    std::vector<SettingsSidebarRow*> order_;
    std::optional<SettingsTab> selectedTab_;
    std::optional<SettingsTab> keyboardTab_;
    std::map<SettingsTab, SettingsSidebarRow*> rows_;
    std::vector<std::pair<QString, KitText*>> headers_;
};

} // namespace tandrel
