#pragma once

#include "diagnostics/SupportDesk.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace tandrel {

// A modal save dialog (QFileDialog) over `parent`, the window the request comes from; without
// one it stands alone. The name proposed is selected in the dialog's folder; a name typed
// without an extension gets the selected filter's first one. Main thread only.
class QtSaveDialog final : public SaveDialog {
public:
    explicit QtSaveDialog(QWidget* parent = nullptr);

    // "Text (*.md *.txt)", as QFileDialog writes filters.
    static QStringList nameFilters(const std::vector<Filter>& filters);

    std::optional<std::filesystem::path> run(const Request& request) override;

private:
    QPointer<QWidget> parent_;
};

} // namespace tandrel
